// Etherbone framer and deframer: the two register packet forms, lengths by counts, and
// buffers shorter than the counts call for.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ecpri_driver.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fills only the two headers; the zeroing leaves both base addresses and all values at zero for
// the caller to set.
ethbone_pkt_st register_packet(uint8_t wcount, uint8_t rcount) {
    ethbone_pkt_st p;
    memset(&p, 0, sizeof(p));
    p.etbp_hdr = {ETHERBONE_MAGIC, 0x10, 0x44, 0};
    p.etbp_rcdhdr = {0x00, 0x0F, wcount, rcount};
    return p;
}

TEST(EtherboneFraming, RegisterPacketForms) {
    struct Case {
        const char *what;
        uint8_t wcount, rcount;
        uint32_t base, value;
        Bytes wire;
    };
    // The 20 bytes are 8 of packet header, 4 of record header, 4 of base address and 4 of value.
    // Numbers go out with the high byte first: sequence number 1000 is 0x3E8, so it appears as 00
    // 00 03 E8.
    const Case cases[] = {
        {"write of 0x12345678 to 0x02000090",
         1,
         0,
         0x02000090,
         0x12345678,
         {0x4E, 0x6F, 0x10, 0x44, 0,    0,    0,    0,    0x00, 0x0F,
          0x01, 0x00, 0x02, 0x00, 0x00, 0x90, 0x12, 0x34, 0x56, 0x78}},
        {"read of 0x02001000 with sequence number 1000",
         0,
         1,
         1000,
         0x02001000,
         {0x4E, 0x6F, 0x10, 0x44, 0,    0,    0,    0,    0x00, 0x0F,
          0x00, 0x01, 0x00, 0x00, 0x03, 0xE8, 0x02, 0x00, 0x10, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ethbone_pkt_st p = register_packet(c.wcount, c.rcount);
        if (c.wcount) {
            p.etbpr_write.BaseWriteAddr = c.base;
            p.etbpr_write.WriteValue[0] = c.value;
        } else {
            // In a read, the return address carries the sequence number and the first value slot
            // holds the address of the register to read.
            p.etbpr_read.BaseRetAddr = c.base;
            p.etbpr_read.WriteValue[0] = c.value;
        }
        uint8_t buf[20];
        ASSERT_EQ(etherbone_packet_framer(&p, buf, sizeof(buf)), 20);
        EXPECT_EQ(Bytes(buf, buf + 20), c.wire);

        ethbone_pkt_st back;
        // The fill makes the zero checks below meaningful: a field that the deframer skipped would
        // still read 0xA5A5A5A5. Its input is the literal wire image, not the framer's output, so
        // matching mistakes in the two cannot cancel out.
        memset(&back, 0xA5, sizeof(back));
        ASSERT_EQ(etherbone_packet_deframer(&back, c.wire.data(), 20), 20);
        EXPECT_EQ(back.etbp_hdr.magicnumber, ETHERBONE_MAGIC);
        EXPECT_EQ(back.etbp_hdr.zero_pad, 0u);
        EXPECT_EQ(back.etbp_rcdhdr.select, 0x0F);
        EXPECT_EQ(back.etbp_rcdhdr.WCount, c.wcount);
        EXPECT_EQ(back.etbp_rcdhdr.RCount, c.rcount);
        // The base address of the absent part is cleared, not left as it was.
        if (c.wcount) {
            EXPECT_EQ(back.etbpr_write.BaseWriteAddr, c.base);
            EXPECT_EQ(back.etbpr_write.WriteValue[0], c.value);
            EXPECT_EQ(back.etbpr_read.BaseRetAddr, 0u);
        } else {
            EXPECT_EQ(back.etbpr_read.BaseRetAddr, c.base);
            EXPECT_EQ(back.etbpr_read.WriteValue[0], c.value);
            EXPECT_EQ(back.etbpr_write.BaseWriteAddr, 0u);
        }
    }
}

TEST(EtherboneFraming, LengthFollowsTheCounts) {
    struct Case {
        uint8_t wcount, rcount;
        int length;
    };
    // The headers take 12 bytes, and each part with a nonzero count adds 4 for its base address
    // plus 4 per value. Counts 2 and 1 give 12 + 12 + 8 = 32; 255 and 255 give 12 + 1024 + 1024 =
    // 2060. A part with count zero adds nothing, not even its address.
    const Case cases[] = {{0, 0, 12}, {1, 0, 20}, {0, 1, 20}, {2, 1, 32}, {255, 255, 2060}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "WCount " << int{c.wcount} << " RCount " << int{c.rcount});
        ethbone_pkt_st p = register_packet(c.wcount, c.rcount);
        for (int i = 0; i < 256; ++i) {
            // Write values run from 0x11111111 to 0xFFFFFFFF and repeat every 15 entries, while
            // read values rise by one. A value taken from a neighbouring slot or from the other
            // part therefore shows up.
            p.etbpr_write.WriteValue[i] = 0x11111111u * static_cast<uint32_t>(i % 15 + 1);
            p.etbpr_read.WriteValue[i] = 0x01020304u + static_cast<uint32_t>(i);
        }
        std::vector<uint8_t> buf(static_cast<size_t>(c.length));
        ASSERT_EQ(etherbone_packet_framer(&p, buf.data(), c.length), c.length);

        ethbone_pkt_st back;
        memset(&back, 0, sizeof(back));
        ASSERT_EQ(etherbone_packet_deframer(&back, buf.data(), c.length), c.length);
        for (int i = 0; i < c.wcount; ++i) {
            EXPECT_EQ(back.etbpr_write.WriteValue[i], p.etbpr_write.WriteValue[i]) << i;
        }
        for (int i = 0; i < c.rcount; ++i) {
            EXPECT_EQ(back.etbpr_read.WriteValue[i], p.etbpr_read.WriteValue[i]) << i;
        }
    }
}

TEST(EtherboneFraming, FramerWritesNothingPastTheBuffer) {
    ethbone_pkt_st p = register_packet(2, 1);
    uint8_t buf[32];
    memset(buf, 0xEE, sizeof(buf));
    // A 20-byte buffer for a 32-byte packet: the caller sees the larger length.
    EXPECT_EQ(etherbone_packet_framer(&p, buf, 20), 32);
    // The array really has 32 bytes, so a framer that ignored the stated 20 would overwrite the
    // 0xEE fill here instead of running off the array.
    for (int i = 20; i < 32; ++i) {
        EXPECT_EQ(buf[i], 0xEE) << "byte " << i;
    }
}

TEST(EtherboneFraming, DeframerReadsNothingPastTheBuffer) {
    // Exactly 20 bytes on the heap, so that any read beyond them is caught by the address
    // sanitizer; the counts announce 255 write values.
    const Bytes wire = {0x4E, 0x6F, 0x10, 0x44, 0,    0,    0,    0,    0x00, 0x0F,
                        0xFF, 0x00, 0x00, 0x00, 0x00, 0x07, 0xCA, 0xFE, 0xBA, 0xBE};
    auto buf = std::make_unique<uint8_t[]>(20);
    memcpy(buf.get(), wire.data(), 20);
    ethbone_pkt_st back;
    memset(&back, 0, sizeof(back));
    // The result is the length that the counts announce, 12 + 4 + 255 * 4 = 1036, not the bytes
    // consumed; a result above the buffer size tells the caller that the packet is cut short.
    EXPECT_EQ(etherbone_packet_deframer(&back, buf.get(), 20), 1036);
    EXPECT_EQ(back.etbpr_write.BaseWriteAddr, 7u);
    EXPECT_EQ(back.etbpr_write.WriteValue[0], 0xCAFEBABEu);
    // The 20 bytes end after the first value, so the second must still be zero.
    EXPECT_EQ(back.etbpr_write.WriteValue[1], 0u);
}

}  // namespace
