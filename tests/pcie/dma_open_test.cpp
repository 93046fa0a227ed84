// Opening and closing a DMA record against the stand-in driver.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "rrupcie_dma.h"
#include "stub_fixture.h"
#include "stdout_capture.h"

namespace pcie_test {
namespace {

using pcie_test::PrintTo;

using rrupcie_stub::DmaState;

struct OpenCase {
    const char *name;
    bool reader;
    bool writer;
    bool loop_mode;
    uint8_t zero_copy;
    uint64_t rx_offset;  // where the driver puts the board-to-host ring
};

class DmaOpen : public StubTest, public ::testing::WithParamInterface<OpenCase> {};

int32_t open_record(rrupcie_dma_ctrl *dma, bool loop_mode, uint8_t zero_copy) {
    const std::string path = rrupcie_stub::device_path();
    return loop_mode ? rrupcie_dma_init(dma, path.c_str(), zero_copy)
                     : rrupcie_dma_init_progmode(dma, path.c_str(), zero_copy);
}

// Opening claims the directions asked for, sends the loopback switch and puts buffers in
// place for the used directions only; closing gives everything back, and each mapping is
// unmapped with the length it was mapped with (the fixture checks).
TEST_P(DmaOpen, SetsUpAndReleasesTheDirections) {
    const OpenCase &c = GetParam();
    rrupcie_stub::set_rx_ring_offset(c.rx_offset);
    rrupcie_dma_ctrl dma = dma_record(c.reader, c.writer, true);
    ASSERT_EQ(open_record(&dma, c.loop_mode, c.zero_copy), 0);

    EXPECT_EQ(dma.loop_progn, c.loop_mode ? 1 : 0);
    EXPECT_EQ(dma.zero_copy, c.zero_copy);
    EXPECT_EQ((dma.fds.events & POLLOUT) != 0, c.reader);
    EXPECT_EQ((dma.fds.events & POLLIN) != 0, c.writer);
    EXPECT_EQ(dma.buf_wr != nullptr, c.reader);
    EXPECT_EQ(dma.buf_rd != nullptr, c.writer);
    EXPECT_EQ(rrupcie_stub::reader_claimed(), c.reader);
    EXPECT_EQ(rrupcie_stub::writer_claimed(), c.writer);
    EXPECT_TRUE(rrupcie_stub::dma_state().loopback);
    EXPECT_EQ(rrupcie_stub::live_mappings(), c.zero_copy ? int{c.reader} + int{c.writer} : 0);
    if (c.zero_copy) {
        EXPECT_EQ(dma.mmap_dma_info.dma_rx_buf_offset, c.rx_offset);
        EXPECT_EQ(dma.mmap_dma_info.dma_tx_buf_count, 256u);
    }
    // The whole of each buffer area can be written.
    const size_t area = c.loop_mode ? RRUPCIE_DMA_BUFFER_TOTAL_SIZE : RRUPCIE_DMA_BUFFER_SIZE;
    if (dma.buf_wr != nullptr) {
        dma.buf_wr[area - 1] = 0x5A;
    }
    if (dma.buf_rd != nullptr) {
        dma.buf_rd[area - 1] = 0x5A;
    }

    rrupcie_dma_cleanup(&dma);
    const DmaState s = rrupcie_stub::dma_state();
    EXPECT_FALSE(s.reader.enabled);
    EXPECT_FALSE(s.writer.enabled);
    EXPECT_FALSE(rrupcie_stub::reader_claimed());
    EXPECT_FALSE(rrupcie_stub::writer_claimed());
    EXPECT_EQ(rrupcie_stub::claims_dropped_by_close(), 0);
    EXPECT_EQ(dma.buf_rd, nullptr);
    EXPECT_EQ(dma.buf_wr, nullptr);
}

constexpr uint64_t kRing = RRUPCIE_DMA_BUFFER_TOTAL_SIZE;

INSTANTIATE_TEST_SUITE_P(
    Modes, DmaOpen,
    ::testing::Values(OpenCase{"LoopZeroCopyBoth", true, true, true, 1, kRing},
                      OpenCase{"LoopZeroCopyWriterOnly", false, true, true, 1, kRing},
                      OpenCase{"LoopZeroCopyReaderOnly", true, false, true, 1, kRing},
                      OpenCase{"LoopLibraryBuffers", true, true, true, 0, kRing},
                      OpenCase{"ProgramLibraryBuffers", true, true, false, 0, kRing},
                      OpenCase{"ProgramZeroCopy", true, true, false, 1, kRing},
                      // Program-mode rings are as long as the board-to-host ring's offset:
                      // here 3 MiB, which is not the ring's 2 MiB.
                      OpenCase{"ProgramZeroCopyLongRings", true, true, false, 1, 3 * 1024 * 1024},
                      OpenCase{"LoopZeroCopyFarRxRing", true, true, true, 1, 3 * 1024 * 1024}),
    [](const auto &info) { return std::string(info.param.name); });

struct FailCase {
    const char *name;
    void (*arrange)();
    const char *message;
};

class DmaOpenFailure : public StubTest, public ::testing::WithParamInterface<FailCase> {};

// Every failed opening returns -1 with its line on stderr and leaves nothing claimed,
// mapped or open, so that the next attempt succeeds.
TEST_P(DmaOpenFailure, ReturnsMinusOneAndLeavesNothingBehind) {
    const FailCase &c = GetParam();
    c.arrange();
    rrupcie_dma_ctrl dma = dma_record(true, true);
    {
        ecpri_test::OutputCapture err(2);
        EXPECT_EQ(rrupcie_dma_init(&dma, rrupcie_stub::device_path().c_str(), 1), -1);
        EXPECT_EQ(err.take(), c.message);
    }
    EXPECT_EQ(rrupcie_stub::open_files(), 0);
    EXPECT_EQ(rrupcie_stub::live_mappings(), 0);
    EXPECT_FALSE(rrupcie_stub::reader_claimed());
    EXPECT_FALSE(rrupcie_stub::writer_claimed());
    EXPECT_EQ(rrupcie_stub::claims_dropped_by_close(), 0);  // released by request

    rrupcie_stub::set_claim_status(1);
    rrupcie_dma_ctrl retry = dma_record(true, true);
    ASSERT_EQ(rrupcie_dma_init(&retry, rrupcie_stub::device_path().c_str(), 1), 0);
    rrupcie_dma_cleanup(&retry);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DmaOpenFailure,
    ::testing::Values(
        FailCase{"FirstMappingFails", [] { rrupcie_stub::fail_mmap(0); }, "MMAP failed\n"},
        FailCase{"SecondMappingFails", [] { rrupcie_stub::fail_mmap(1); }, "MMAP failed\n"},
        FailCase{"ClaimRefused", [] { rrupcie_stub::set_claim_status(0); }, "DMA not available\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StubTest, DevicePathThatCannotBeOpened) {
    rrupcie_dma_ctrl dma = dma_record(true, true);
    ecpri_test::OutputCapture err(2);
    EXPECT_EQ(rrupcie_dma_init(&dma, "/nonexistent/rrupcie7", 0), -1);
    EXPECT_EQ(err.take(), "Could not open device\n");
}

// A second record cannot claim what the first one holds; once the first is closed it can.
TEST_F(StubTest, DirectionsHeldByAnotherRecordAreNotAvailable) {
    const std::string path = rrupcie_stub::device_path();
    rrupcie_dma_ctrl first = dma_record(false, true);
    ASSERT_EQ(rrupcie_dma_init(&first, path.c_str(), 0), 0);
    rrupcie_dma_ctrl second = dma_record(true, true);
    {
        ecpri_test::OutputCapture err(2);
        EXPECT_EQ(rrupcie_dma_init(&second, path.c_str(), 0), -1);
        EXPECT_EQ(err.take(), "DMA not available\n");
    }
    EXPECT_EQ(rrupcie_stub::open_files(), 1);
    EXPECT_FALSE(rrupcie_stub::reader_claimed());
    rrupcie_dma_cleanup(&first);
    second = dma_record(true, true);
    ASSERT_EQ(rrupcie_dma_init(&second, path.c_str(), 0), 0);
    rrupcie_dma_cleanup(&second);
}

}  // namespace
}  // namespace pcie_test
