// The data word of the UART core: valid-byte flags in bits 26-24, the first byte highest.
#include "uart_word.h"

#include <time.h>

#include <algorithm>

#include "libsdrtarvo/argument_check.h"

namespace ecuart {

namespace {

// Packs and unpacks UART data words of up to three bytes, each with its own valid flag, and picks
// the data register for a read. Flags and shifts are paired by index, so both directions agree on
// the byte order. Unlike take_word, parse_ecuart_reg checks neither link failure nor room, so its
// caller must provide space for three bytes.
constexpr uint32_t kFlagBits[3] = {ECUART_BYTE0_VALID, ECUART_BYTE1_VALID, ECUART_BYTE2_VALID};
constexpr int kByteShift[3] = {16, 8, 0};

}  // namespace

std::optional<WordBytes> take_word(uint32_t reg_data, uint32_t room) {
    if (reg_data == kLinkFailed) {
        return std::nullopt;
    }
    WordBytes w{{0, 0, 0}, 0};
    for (int i = 0; i < 3; ++i) {
        if ((reg_data & kFlagBits[i]) != 0) {
            // With room for 1, a second flagged byte makes the whole word refused, not shortened.
            if (w.count == room) {
                return std::nullopt;
            }
            w.bytes[w.count++] = static_cast<uint8_t>(reg_data >> kByteShift[i]);
        }
    }
    return w;
}

DataRegister data_register_for(uint32_t wanted) {
    if (wanted >= 3) {
        return {ECUART_REG_DATA3, 3};
    }
    return wanted == 2 ? DataRegister{ECUART_REG_DATA2, 2} : DataRegister{ECUART_REG_DATA1, 1};
}

void wait_one_ms() {
    const timespec ms{0, 1000 * 1000};
    nanosleep(&ms, nullptr);
}

}  // namespace ecuart

extern "C" {

uint32_t parse_ecuart_reg(uint8_t *buf, uint32_t buf_offset, uint32_t reg_data) {
    if (!sdr::given(buf, __func__, "buf")) {
        return 0;
    }
    uint32_t n = 0;
    for (int i = 0; i < 3; ++i) {
        if ((reg_data & ecuart::kFlagBits[i]) != 0) {
            buf[buf_offset + n++] = static_cast<uint8_t>(reg_data >> ecuart::kByteShift[i]);
        }
    }
    return n;
}

uint32_t encode_ecuart_reg(const uint8_t *buf, uint32_t buf_offset, uint32_t length) {
    if (!sdr::buffer_given(buf, length, __func__, "buf")) {
        return 0;
    }
    const uint32_t n = std::min<uint32_t>(length, 3);
    uint32_t word = 0;
    for (uint32_t i = 0; i < n; ++i) {
        word |= ecuart::kFlagBits[i] | uint32_t{buf[buf_offset + i]} << ecuart::kByteShift[i];
    }
    return word;
}

}  // extern "C"
