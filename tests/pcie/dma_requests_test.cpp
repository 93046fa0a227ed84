// The DMA's kernel driver requests: what each sends and what it copies back.
#include <gtest/gtest.h>

#include "rrupcie_dma.h"
#include "stub_fixture.h"

namespace pcie_test {
namespace {

using pcie_test::PrintTo;

TEST_F(StubTest, ClaimReturnsTheReaderStatusTheDriverFilledIn) {
    const int fd = open_device();
    rrupcie_stub::set_claim_status(0x5A);
    EXPECT_EQ(rrupcie_request_dma(fd, 0, 1), 0x5A);
    EXPECT_TRUE(rrupcie_stub::writer_claimed());
    EXPECT_FALSE(rrupcie_stub::reader_claimed());
    rrupcie_release_dma(fd, 0, 1);
    EXPECT_FALSE(rrupcie_stub::writer_claimed());
}

TEST_F(StubTest, PacketCountersArriveInOrder) {
    const int fd = open_device();
    const uint64_t counters[6] = {11, 22, 33, 44, 55, 66};
    rrupcie_stub::set_packet_counters(counters);
    uint64_t got[6] = {};
    rrupcie_dma_get_info(fd, &got[0], &got[1], &got[2], &got[3], &got[4], &got[5]);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(got[i], counters[i]) << i;
    }
}

TEST_F(StubTest, ChannelSelectAndLoopback) {
    const int fd = open_device();
    rrupcie_read_channel_select(fd, 3);
    rrupcie_write_channel_select(fd, 7);
    rrupcie_dma_set_loopback(fd, 1);
    rrupcie_stub::DmaState s = rrupcie_stub::dma_state();
    EXPECT_EQ(s.read_channel, 3);
    EXPECT_EQ(s.write_channel, 7);
    EXPECT_TRUE(s.loopback);
    rrupcie_dma_set_loopback(fd, 0);
    EXPECT_FALSE(rrupcie_stub::dma_state().loopback);
}

struct DirectionCase {
    const char *name;
    void (*call)(rrupcie_dma_ctrl *, uint8_t);
    bool writer;
    uint8_t loop_progn;
};

class DirectionRequest : public StubTest, public ::testing::WithParamInterface<DirectionCase> {};

// Each direction call sends its mode and enable and copies the driver's counts back.
TEST_P(DirectionRequest, SendsModeAndEnableAndCopiesTheCounts) {
    const DirectionCase &c = GetParam();
    rrupcie_dma_ctrl dma = dma_record(!c.writer, c.writer);
    dma.fds.fd = open_device();
    ASSERT_NE(rrupcie_request_dma(dma.fds.fd, !c.writer, c.writer), 0);
    if (c.writer) {
        rrupcie_stub::set_writer_counts(77, 66);
    } else {
        rrupcie_stub::set_reader_counts(55, 44);
    }
    c.call(&dma, 1);
    rrupcie_stub::DmaState s = rrupcie_stub::dma_state();
    const rrupcie_stub::Direction &d = c.writer ? s.writer : s.reader;
    EXPECT_TRUE(d.enabled);
    EXPECT_EQ(d.loop_progn, c.loop_progn);
    if (c.writer) {
        EXPECT_EQ(dma.writer_hw_count, 77);
        EXPECT_EQ(dma.writer_sw_count, 66);
        EXPECT_EQ(dma.writer_drop_count, 0);
    } else {
        EXPECT_EQ(dma.reader_hw_count, 55);
        EXPECT_EQ(dma.reader_sw_count, 44);
    }
    c.call(&dma, 0);
    s = rrupcie_stub::dma_state();
    EXPECT_FALSE((c.writer ? s.writer : s.reader).enabled);
    rrupcie_release_dma(dma.fds.fd, !c.writer, c.writer);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DirectionRequest,
    ::testing::Values(DirectionCase{"Writer", rrupcie_dma_writer, true, 1},
                      DirectionCase{"WriterProgramMode", rrupcie_dma_writer_progmode, true, 0},
                      DirectionCase{"Reader", rrupcie_dma_reader, false, 1},
                      DirectionCase{"ReaderProgramMode", rrupcie_dma_reader_progmode, false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pcie_test
