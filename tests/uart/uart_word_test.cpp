// The UART data word: what encode builds and parse takes out, and the bounded parse the tunnel
// reads with.
#include <gtest/gtest.h>

#include <vector>

#include "ecuart.h"
#include "libuart/uart_word.h"

namespace {

// The flags in the top byte are 4, 2 and 1 for the first, second and third data byte, counted from
// the high end. Offset 4 with length 1 gives 0x04410000. A length of 5 is capped at three bytes,
// so it gives the same word as a length of 3.
TEST(UartWord, EncodeTakesUpToThreeBytesFromTheOffset) {
    const uint8_t buf[] = {0xEE, 0x01, 0x03, 0x00, 0x41, 0x42};
    struct Case {
        uint32_t offset, length, word;
    } cases[] = {
        {1, 5, 0x07010300}, {4, 1, 0x04410000}, {4, 2, 0x06414200},
        {1, 3, 0x07010300}, {0, 0, 0x00000000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(encode_ecuart_reg(buf, c.offset, c.length), c.word)
            << "offset " << c.offset << " length " << c.length;
    }
}

// In 0x05410043 the flags 4 and 1 pick 0x41 and 0x43, which land side by side although the middle
// byte is skipped. Writing starts at index 2, so the 0xAA bytes on both sides show any stray
// write.
TEST(UartWord, ParsePacksTheFlaggedBytesWithoutGaps) {
    struct Case {
        uint32_t word;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0x07414243, {0x41, 0x42, 0x43}},
        {0x05410043, {0x41, 0x43}},
        {0x03004243, {0x42, 0x43}},
        {0x01000043, {0x43}},
        {0x00414243, {}},
        {0xF8414243, {}},  // bits outside the flags are ignored
    };
    for (const auto &c : cases) {
        uint8_t buf[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        ASSERT_EQ(parse_ecuart_reg(buf, 2, c.word), c.bytes.size()) << std::hex << c.word;
        EXPECT_EQ(std::vector<uint8_t>(buf + 2, buf + 2 + c.bytes.size()), c.bytes);
        EXPECT_EQ(buf[1], 0xAA);
        EXPECT_EQ(buf[2 + c.bytes.size()], 0xAA) << "nothing written beyond the bytes";
    }
}

// All ones is what a failed read yields, so it is refused even with room for the three bytes it
// flags. An empty word is accepted with no room at all, because a count of 0 is a valid answer and
// not a failure.
TEST(UartWord, BoundedParseRefusesFailedReadsAndWordsClaimingMoreThanTheRoom) {
    struct Case {
        uint32_t word, room;
        bool taken;
        uint32_t count;
    } cases[] = {
        {0x07414243, 3, true, 3},  {0x07414243, 2, false, 0}, {0x06414200, 2, true, 2},
        {0x05410043, 1, false, 0}, {0x04410000, 1, true, 1},  {0x00000000, 0, true, 0},
        {0x01000043, 0, false, 0}, {0xFFFFFFFF, 3, false, 0},
    };
    for (const auto &c : cases) {
        const auto w = ecuart::take_word(c.word, c.room);
        ASSERT_EQ(w.has_value(), c.taken) << std::hex << c.word << " room " << c.room;
        if (w) {
            EXPECT_EQ(w->count, c.count);
        }
    }
}

TEST(UartWord, EncodeAndParseRoundTrip) {
    // A data byte of 0x00 can be told from an absent one only by its flag, so it must survive the
    // round trip.
    const uint8_t data[] = {0x00, 0xFF, 0x80};
    for (uint32_t n = 1; n <= 3; ++n) {
        uint8_t out[3] = {};
        ASSERT_EQ(parse_ecuart_reg(out, 0, encode_ecuart_reg(data, 0, n)), n);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), std::vector<uint8_t>(data, data + n));
    }
}

}  // namespace
