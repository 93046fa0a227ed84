// The cycles a host's watchdog makes on a handle through the loaded library, with no read or
// write under way across them (as the SDR interface asks): stop and start with streaming in
// between, close and open with a full start. Each cycle gives back what it took: the heap in
// use stays flat however many cycles are made.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdr_fixture.h"
#include "shipped_support.h"
#include "stdout_capture.h"

namespace {

using sdrtest::plane_bytes;
using sdrtest::sdr;

constexpr uint32_t kBurst = 30720;  // a millisecond at the nominal rate
constexpr int kBurstsEachWay = 50;
constexpr uint16_t kTimeoutMs = 100;
constexpr uint64_t kStartLead = 10000;
constexpr int kCycles = 10;

// Two planes of complex float samples, one burst each.
struct Planes {
    Planes() : ch0(2 * size_t{kBurst}), ch1(2 * size_t{kBurst}) {}
    std::vector<float> ch0, ch1;
    void *ptrs[2] = {ch0.data(), ch1.data()};
};

class SdrCycles : public sdrtest::SdrCallTest {
  protected:
    void SetUp() override {
        SdrCallTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The board in a process of its own: what it keeps does not count here. Its RX stream
        // follows the host's start and stop at the nominal rate.
        board_ = std::make_unique<shipped::BoardProgram>(
            std::vector<std::string>{"--rx-follow", "--rx-fps", "30720000"});
        ASSERT_TRUE(board_->ready());
    }

    // A start at a board time just ahead, bursts written and read on port 0 (both planes),
    // gains set and read back, and the stop.
    void stream_once() {
        const SDRStartParams p = sdrhost::nominal_params();
        const uint64_t start = sdr().board_time(handle_) + kStartLead;
        ecpri_test::OutputCapture quiet;
        ASSERT_EQ(sdr().start(handle_, &p, start), 0);
        Planes tx, rx;
        for (int k = 0; k < kBurstsEachWay; ++k) {
            const int64_t written = sdr().write(handle_, start + k * uint64_t{kBurst}, tx.ptrs,
                                                plane_bytes(kBurst), 0, nullptr, kTimeoutMs);
            uint64_t ts = 0;
            const int64_t read =
                sdr().read(handle_, &ts, rx.ptrs, plane_bytes(kBurst), 0, kTimeoutMs);
            whole_bursts_ += (written == plane_bytes(kBurst)) + (read == plane_bytes(kBurst));
        }
        for (int ch = 0; ch < 2; ++ch) {
            sdr().set_tx_gain(handle_, ch, 10.0);
            sdr().set_rx_gain(handle_, ch, 30.0);
            sdr().get_tx_gain(handle_, ch);
            sdr().get_rx_gain(handle_, ch);
        }
        sdr().stop(handle_);
    }

    void close_handle() {
        ecpri_test::OutputCapture quiet;
        sdr().close(handle_);
        handle_ = nullptr;
    }

    // Heap the cycles leave in use, after two cycles that make what the process keeps for
    // good (the log file, the buffers of the standard streams, the library's records).
    long heap_grown_by(const std::function<void()> &cycle) {
        cycle();
        cycle();
        const size_t before = shipped::heap_in_use();
        for (int k = 0; k < kCycles && !HasFatalFailure(); ++k) {
            cycle();
        }
        return static_cast<long>(shipped::heap_in_use()) - static_cast<long>(before);
    }

    std::unique_ptr<shipped::BoardProgram> board_;
    uint64_t whole_bursts_ = 0;  // written or read
};

TEST_F(SdrCycles, StopStartAndCloseOpenGiveBackWhatEachTook) {
    struct Case {
        const char *name;
        std::function<void()> cycle;
    };
    const Case cases[] = {
        {"stop/start with streaming", [&] { stream_once(); }},
        {"close/open with a full start",
         [&] {
             close_handle();
             ASSERT_EQ(open_and_start(), 0);
             stream_once();
         }},
    };
    ASSERT_EQ(open_and_start(), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        whole_bursts_ = 0;
        EXPECT_LT(heap_grown_by(c.cycle), shipped::kHeapSwing) << kCycles << " cycles";
        EXPECT_GT(whole_bursts_, 0u) << "nothing streamed between the cycles";
    }
}

}  // namespace
