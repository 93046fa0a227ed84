// Set-up of the UART core: the clock divider, then the receive FIFO emptied of what it held.
#include <stdio.h>
#include <unistd.h>

#include "ecpri_driver.h"
#include "uart_word.h"

namespace {

using ecuart::kLinkFailed;

constexpr uint32_t kDrainBytes = 32;  // bytes collected per round
constexpr int kMaxDrainRounds = 16;   // a far side that never stops sending ends the drain
constexpr useconds_t kDrainPauseUs = 100 * 1000;
constexpr uint32_t kMaxDivider = 0xFFFF;

void print_status(const ecuart::Status &st) {
    printf("uart ctrs wrfree:%u rdfull:%u clkdiv:%x \n", st.wrbuf_free, st.rdbuf_full, st.clk_div);
}

void report_link_failure() {
    printf("uart not answering: link to the board failed \n");
}

// The control word for the baud rate, or nothing (after a message) when the clock cannot be
// read or the divider does not fit its 16 bits.
int control_word(xports_st &x, const ecuart::InitParams &init, uint32_t *word) {
    const uint32_t clock = mboardaxil_readl(&x, ECUART_REG_SYSCLK);
    if (clock == kLinkFailed) {
        report_link_failure();
        return ECUART_ERR_LINK;
    }
    const uint32_t divider = clock / init.baud;
    if (divider == 0 || divider > kMaxDivider) {
        printf("uart baud %u out of range for clock %u Hz: divider %u \n",
               static_cast<unsigned>(init.baud), clock, divider);
        return ECUART_ERR_RANGE;
    }
    *word = (init.flags & 1) << 16 | divider;
    return 0;
}

// One round: collects the waiting bytes into a buffer of kDrainBytes, each data read asking
// for no more than the room left, with a status read after each. Returns the bytes collected,
// or -1 when the link failed or a word claimed more than its register holds.
int drain_round(xports_st &x, ecuart::Status &st, uint8_t (&buf)[kDrainBytes]) {
    uint32_t got = 0;
    while (st.rdbuf_full > 0 && got < kDrainBytes) {
        const auto reg = ecuart::data_register_for(kDrainBytes - got);
        const auto word = ecuart::take_word(mboardaxil_readl(&x, reg.addr), reg.holds);
        if (!word) {
            return -1;
        }
        for (uint32_t i = 0; i < word->count; ++i) {
            buf[got++] = word->bytes[i];
        }
        if (!ecuart::read_status(x, st)) {
            return -1;
        }
        if (word->count == 0) {
            break;  // counted bytes that the register does not hand out: try the next round
        }
    }
    return static_cast<int>(got);
}

int drain_receive_fifo(xports_st &x, ecuart::Status &st) {
    for (int round = 0; st.rdbuf_full > 0; ++round) {
        if (round == kMaxDrainRounds) {
            printf("uart receive drain stopped after %d rounds, bytes still arriving \n",
                   kMaxDrainRounds);
            return 0;
        }
        uint8_t buf[kDrainBytes];
        const int got = drain_round(x, st, buf);
        if (got < 0) {
            report_link_failure();
            return ECUART_ERR_LINK;
        }
        for (int i = 0; i < got; ++i) {
            printf("buf_read_[%d] %c 0x%02x \n", i, buf[i], buf[i]);
        }
        usleep(kDrainPauseUs);
        if (!ecuart::read_status(x, st)) {
            report_link_failure();
            return ECUART_ERR_LINK;
        }
    }
    return 0;
}

}  // namespace

extern "C" int ecuart_init(RavarOVIState *s, struct ecuart_init init) {
    if (check_driver_obj_exist(s) != 0) {
        return ECUART_ERR_HANDLE;
    }
    xports_st &x = s->ctr_xports;
    ecuart::Status st;
    if (!ecuart::read_status(x, st)) {
        report_link_failure();
        return ECUART_ERR_LINK;
    }
    print_status(st);
    if (init.baud == 0) {
        return ECUART_ERR_RANGE;
    }
    uint32_t word = 0;
    if (const int rc = control_word(x, init, &word); rc != 0) {
        return rc;
    }
    printf("wrting uart ctrs:%x \n", word);
    mboardaxil_writel(&x, ECUART_REG_CTRL, word);
    const int rc = drain_receive_fifo(x, st);
    if (rc == 0) {
        print_status(st);
    }
    return rc;
}
