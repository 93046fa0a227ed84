// Moving bytes through the UART core: reads that fill the caller's buffer and writes of up to
// three bytes per data word while the transmit FIFO has room.
#include "ecpri_driver.h"
#include "libsdrtarvo/argument_check.h"
#include "uart_word.h"

namespace {

// What a call returns when the link fails: the bytes already moved, or the failure.
int32_t moved_or_failed(uint32_t moved) {
    return moved > 0 ? static_cast<int32_t>(moved) : ECUART_ERR_LINK;
}

bool out_of_waits(uint16_t timeout_ms, uint32_t waits) {
    return timeout_ms != 0 && waits > timeout_ms;
}

}  // namespace

extern "C" {

int32_t ecuart_read(RavarOVIState *s, uint8_t *buf, uint32_t length, uint16_t timeout_ms) {
    if (check_driver_obj_exist(s) != 0) {
        return ECUART_ERR_HANDLE;
    }
    if (!sdr::buffer_given(buf, length, __func__, "buf")) {
        return ECUART_ERR_NULL;
    }
    xports_st &x = s->ctr_xports;
    uint32_t got = 0;
    uint32_t waits = 0;
    bool waiting = true;  // the first data read is made at once
    for (;;) {
        bool delivered = false;
        if (waiting) {
            if (got >= length) {
                return static_cast<int32_t>(got);
            }
            // Never more than is left: the register is chosen by the bytes still wanted, and
            // a word claiming more than that register holds is refused.
            const auto reg = ecuart::data_register_for(length - got);
            const auto word = ecuart::take_word(mboardaxil_readl(&x, reg.addr), reg.holds);
            if (!word) {
                return moved_or_failed(got);
            }
            for (uint32_t i = 0; i < word->count; ++i) {
                buf[got++] = word->bytes[i];
            }
            delivered = word->count > 0;
        }
        if (got >= length) {
            return static_cast<int32_t>(got);
        }
        if (out_of_waits(timeout_ms, waits)) {
            return static_cast<int32_t>(got);
        }
        if (!delivered) {
            ecuart::wait_one_ms();
            ++waits;
            ecuart::Status st;
            if (!ecuart::read_status(x, st)) {
                return moved_or_failed(got);
            }
            waiting = st.rdbuf_full > 0;
        }
    }
}

int32_t ecuart_write(RavarOVIState *s, const uint8_t *buf, uint32_t length, uint16_t timeout_ms) {
    if (check_driver_obj_exist(s) != 0) {
        return ECUART_ERR_HANDLE;
    }
    if (!sdr::buffer_given(buf, length, __func__, "buf")) {
        return ECUART_ERR_NULL;
    }
    xports_st &x = s->ctr_xports;
    ecuart::Status st;
    if (!ecuart::read_status(x, st)) {
        return ECUART_ERR_LINK;
    }
    uint32_t sent = 0;
    uint32_t waits = 0;
    while (sent < length) {
        if (st.wrbuf_free >= 3) {
            const uint32_t n = length - sent < 3 ? length - sent : 3;
            const uint32_t word = encode_ecuart_reg(buf, sent, n);
            st.wrbuf_free -= 3;  // counted down without a new status read
            mboardaxil_writel(&x, ECUART_REG_DATA3, word);
            sent += n;
        } else {
            ecuart::wait_one_ms();
            ++waits;
            if (!ecuart::read_status(x, st)) {
                return moved_or_failed(sent);
            }
        }
        if (sent < length && out_of_waits(timeout_ms, waits)) {
            break;
        }
    }
    return static_cast<int32_t>(sent);
}

}  // extern "C"
