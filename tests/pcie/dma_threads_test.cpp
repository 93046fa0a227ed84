// A service step waiting in its poll wakes when the board delivers from another thread.
#include <gtest/gtest.h>
#include <time.h>

#include <thread>
#include <vector>

#include "rrupcie_dma.h"
#include "stub_fixture.h"

namespace pcie_test {
namespace {

// The parameter is passed unchanged as the last argument of rrupcie_dma_init, so the same exchange
// runs once with 1 and once with 0.
class DmaThreads : public StubTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(DmaThreads, BoardDataFromAnotherThreadReachesTheServiceStep) {
    rrupcie_dma_ctrl dma = dma_record(false, true);
    ASSERT_EQ(rrupcie_dma_init(&dma, rrupcie_stub::device_path().c_str(), GetParam()), 0);
    rrupcie_dma_writer(&dma, 1);
    constexpr uint32_t kBuffers = 40;
    std::thread board([] {
        for (uint32_t n = 0; n < kBuffers; ++n) {
            std::vector<uint8_t> data(RRUPCIE_DMA_BUFFER_SIZE, 0x3C);
            stamp(data.data(), n);
            // Offers the same buffer until it is accepted, so no number is skipped and the reader
            // can expect consecutive stamps.
            while (!rrupcie_stub::board_send(data)) {
                std::this_thread::yield();
            }
            const timespec pause = {0, 200000};
            nanosleep(&pause, nullptr);
        }
    });
    uint32_t next = 0;
    // The step limit ends the loop even if buffers are missing. next is both the count received
    // and the stamp expected on the following buffer.
    for (int step = 0; step < 2000 && next < kBuffers; ++step) {
        rrupcie_dma_process(&dma);
        while (const uint8_t *buf = rrupcie_dma_next_read_buffer(&dma)) {
            // EXPECT rather than ASSERT: an early return here would destroy the thread while it is
            // still joinable, which terminates the process.
            EXPECT_EQ(stamp_of(buf), next);
            EXPECT_EQ(buf[RRUPCIE_DMA_BUFFER_SIZE - 1], 0x3C);
            ++next;
        }
    }
    board.join();
    EXPECT_EQ(next, kBuffers);
    rrupcie_dma_cleanup(&dma);
}

INSTANTIATE_TEST_SUITE_P(CopyModes, DmaThreads, ::testing::Values(uint8_t{1}, uint8_t{0}),
                         [](const auto &info) {
                             return std::string(info.param ? "ZeroCopy" : "LibraryBuffers");
                         });

}  // namespace
}  // namespace pcie_test
