// Loop-mode service steps and the buffer hand-out against the stand-in driver.
#include <gtest/gtest.h>

#include <vector>

#include "rrupcie_dma.h"
#include "stdout_capture.h"
#include "stub_fixture.h"

namespace pcie_test {
namespace {

using pcie_test::PrintTo;

constexpr uint32_t kBuf = RRUPCIE_DMA_BUFFER_SIZE;

class DmaService : public StubTest {
  protected:
    void open(bool reader, bool writer, uint8_t zero_copy, bool loopback = false) {
        dma_ = dma_record(reader, writer, loopback);
        ASSERT_EQ(rrupcie_dma_init(&dma_, rrupcie_stub::device_path().c_str(), zero_copy), 0);
        opened_ = true;
    }
    void TearDown() override {
        if (opened_) {
            rrupcie_dma_cleanup(&dma_);
        }
        StubTest::TearDown();
    }

    rrupcie_dma_ctrl dma_{};
    bool opened_ = false;
};

// The hardware wrote buffers 290 .. 299: ten are handed out from ring slot 34 and the driver
// is told the software count 300.
TEST_F(DmaService, ZeroCopyWriterHandsOutWhatTheHardwareWrote) {
    open(false, true, 1);
    rrupcie_stub::set_writer_counts(300, 290);
    rrupcie_dma_process(&dma_);
    EXPECT_EQ(dma_.buffers_available_read, 10);
    EXPECT_EQ(dma_.usr_read_buf_offset, 34u);
    EXPECT_EQ(dma_.writer_mmap_dma_update.sw_count, 300);
    EXPECT_EQ(rrupcie_stub::dma_state().writer.sw_count, 300);
    EXPECT_TRUE(rrupcie_stub::dma_state().writer.enabled);
    EXPECT_EQ(rrupcie_stub::dma_state().writer.loop_progn, 1);
}

// With nothing queued the reader may run half a ring ahead of the hardware.
TEST_F(DmaService, ZeroCopyReaderRunsHalfARingAhead) {
    open(true, false, 1);
    rrupcie_stub::set_reader_counts(40, 40);
    rrupcie_dma_process(&dma_);
    EXPECT_EQ(dma_.buffers_available_write, 128);
    EXPECT_EQ(dma_.usr_write_buf_offset, 40u);
    EXPECT_EQ(rrupcie_stub::dma_state().reader.sw_count, 168);
    EXPECT_TRUE(rrupcie_stub::dma_state().reader.enabled);
}

struct CountCase {
    const char *name;
    bool writer_side;
    int64_t hw;
    int64_t sw;
    int64_t available;
    uint32_t offset;
};

class DmaCounts : public DmaService, public ::testing::WithParamInterface<CountCase> {};

// Counts from the driver that make no sense never hand out more than one ring, nor fewer
// than none.
TEST_P(DmaCounts, AvailableBuffersStayWithinOneRing) {
    const CountCase &c = GetParam();
    if (c.writer_side) {
        open(false, true, 1);
        rrupcie_stub::set_writer_counts(c.hw, c.sw);
    } else {
        open(true, false, 1);
        rrupcie_stub::set_reader_counts(c.hw, c.sw);
    }
    rrupcie_dma_process(&dma_);
    const int64_t available =
        c.writer_side ? dma_.buffers_available_read : dma_.buffers_available_write;
    const uint32_t offset = c.writer_side ? dma_.usr_read_buf_offset : dma_.usr_write_buf_offset;
    EXPECT_EQ(available, c.available);
    EXPECT_EQ(offset, c.offset);
    int handed_out = 0;
    auto next = c.writer_side ? rrupcie_dma_next_read_buffer : rrupcie_dma_next_write_buffer;
    while (next(&dma_) != nullptr && handed_out <= 1000) {
        ++handed_out;
    }
    EXPECT_EQ(handed_out, c.available);
}

INSTANTIATE_TEST_SUITE_P(Cases, DmaCounts,
                         ::testing::Values(
                             // A writer more than a ring ahead: the newest 256 buffers, in order.
                             CountCase{"WriterFarAhead", true, 1000, 0, 256, 1000 % 256},
                             CountCase{"WriterOneRingAhead", true, 256, 0, 256, 0},
                             // A reader whose hardware count is far past the software count.
                             CountCase{"ReaderHardwareAhead", false, 600, 100, 256, 100}),
                         [](const auto &info) { return std::string(info.param.name); });

// A poll that finds nothing ready leaves the available counts as they were.
TEST_F(DmaService, PollTimeoutKeepsTheCounts) {
    open(false, true, 1);
    dma_.buffers_available_read = 5;
    dma_.buffers_available_write = 7;
    rrupcie_dma_process(&dma_);
    EXPECT_EQ(dma_.buffers_available_read, 5);
    EXPECT_EQ(dma_.buffers_available_write, 7);
}

// 256 buffers from the board are handed out in order, ring slot after ring slot, the index
// wraps from 255 to 0 and the 257th call finds none. The board's data is in the buffers: in
// zero copy through the shared mapping, with library buffers through read().
class DmaWrap : public DmaService, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(DmaWrap, ReadBuffersWrapAt256) {
    open(false, true, GetParam());
    rrupcie_dma_writer(&dma_, 1);
    constexpr int64_t kFirst = 250;  // the zero-copy ring starts at slot 250
    if (GetParam()) {
        rrupcie_stub::set_writer_counts(kFirst, kFirst);
    }
    for (uint32_t n = 0; n < 256; ++n) {
        std::vector<uint8_t> data(kBuf, static_cast<uint8_t>(n));
        stamp(data.data(), n);
        ASSERT_TRUE(rrupcie_stub::board_send(data));
    }
    rrupcie_dma_process(&dma_);
    ASSERT_EQ(dma_.buffers_available_read, 256);
    const uint32_t start = GetParam() ? kFirst : 0;
    for (uint32_t n = 0; n < 256; ++n) {
        const uint32_t slot = (start + n) % 256;
        ASSERT_EQ(dma_.usr_read_buf_offset, slot);
        uint8_t *buf = rrupcie_dma_next_read_buffer(&dma_);
        ASSERT_EQ(buf, dma_.buf_rd + size_t{kBuf} * slot);
        EXPECT_EQ(stamp_of(buf), n);
        EXPECT_EQ(buf[kBuf - 1], static_cast<uint8_t>(n));
    }
    EXPECT_EQ(dma_.usr_read_buf_offset, start);
    EXPECT_EQ(rrupcie_dma_next_read_buffer(&dma_), nullptr);
    EXPECT_EQ(dma_.buffers_available_read, 0);
}

// Buffers the caller fills come back through the board's loopback: the host-to-board side
// is handed out with its own wrap, the looped data arrives on the board-to-host side.
TEST_P(DmaWrap, LoopbackCarriesTheWrittenBuffers) {
    const bool zero_copy = GetParam();
    open(true, true, GetParam(), true);
    rrupcie_dma_process(&dma_);
    const int64_t writable = dma_.buffers_available_write;
    ASSERT_EQ(writable, zero_copy ? 128 : 256);
    for (uint32_t n = 0; n < writable; ++n) {
        uint8_t *buf = rrupcie_dma_next_write_buffer(&dma_);
        ASSERT_NE(buf, nullptr);
        stamp(buf, 1000 + n);
    }
    EXPECT_EQ(rrupcie_dma_next_write_buffer(&dma_), nullptr);
    EXPECT_EQ(dma_.usr_write_buf_offset, zero_copy ? 128u : 0u);

    // With library buffers the first step wrote the still empty area; what the caller wrote
    // goes out with the second step and is read back in the third.
    rrupcie_dma_process(&dma_);
    if (!zero_copy) {
        rrupcie_dma_process(&dma_);
    }
    ASSERT_EQ(dma_.buffers_available_read, writable);
    for (uint32_t n = 0; n < writable; ++n) {
        const uint8_t *buf = rrupcie_dma_next_read_buffer(&dma_);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(stamp_of(buf), 1000 + n);
    }
    EXPECT_EQ(rrupcie_stub::dma_state().writer_drop_count, 0);
}

INSTANTIATE_TEST_SUITE_P(CopyModes, DmaWrap, ::testing::Values(uint8_t{1}, uint8_t{0}),
                         [](const auto &info) {
                             return std::string(info.param ? "ZeroCopy" : "LibraryBuffers");
                         });

// A program-mode record has single 8,192-byte buffers: the loop-mode step refuses it
// instead of moving 2 MiB into them.
TEST_F(StubTest, ServiceStepRefusesAProgramModeRecord) {
    rrupcie_dma_ctrl dma = dma_record(true, true, true);
    ASSERT_EQ(rrupcie_dma_init_progmode(&dma, rrupcie_stub::device_path().c_str(), 0), 0);
    rrupcie_dma_writer_progmode(&dma, 1);
    rrupcie_dma_reader_progmode(&dma, 1);
    std::vector<uint8_t> data(kBuf, 0xEE);
    ASSERT_TRUE(rrupcie_stub::board_send(data));
    const uint64_t writer_requests = rrupcie_stub::request_count(RRUPCIE_IOCTL_DMA_WRITER);
    {
        ecpri_test::OutputCapture err(2);
        rrupcie_dma_process(&dma);
        EXPECT_NE(err.take(), "");
    }
    EXPECT_EQ(rrupcie_stub::request_count(RRUPCIE_IOCTL_DMA_WRITER), writer_requests);
    EXPECT_EQ(rrupcie_stub::dma_state().writer.sw_count, 0);
    EXPECT_EQ(dma.buffers_available_read, 0);
    EXPECT_EQ(dma.buffers_available_write, 0);
    rrupcie_dma_cleanup(&dma);
}

}  // namespace
}  // namespace pcie_test
