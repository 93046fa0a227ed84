// A whole host session through the loaded library against the simulated board: bring-up,
// start at a board time, bursts both ways with their samples checked exactly, gains, stop,
// start again, close; and the close of a handle whose start failed.
#include <gtest/gtest.h>

#include <math.h>

#include <mutex>
#include <vector>

#include "sdr_fixture.h"
#include "stdout_capture.h"

namespace {

using sdrtest::sdr;
using namespace std::chrono_literals;

int16_t to_int16(float f) {
    return static_cast<int16_t>(lrintf(f * 32768.0f));
}

// TX sample of burst k, sample j: values exactly representable at the wire's scale.
struct TxValue {
    int16_t i0, q0, i1, q1;
};
TxValue tx_value(uint64_t k, uint32_t j, uint32_t burst) {
    const int v = static_cast<int>((k * burst + j) % 30000);
    return {static_cast<int16_t>(v), static_cast<int16_t>(-v), 8192,
            static_cast<int16_t>(j % 100 - 50)};
}

void fill_tx(float *ch0, float *ch1, uint32_t samples, uint64_t k) {
    for (uint32_t j = 0; j < samples; ++j) {
        const TxValue t = tx_value(k, j, samples);
        ch0[2 * j] = t.i0 / 32768.0f;
        ch0[2 * j + 1] = t.q0 / 32768.0f;
        ch1[2 * j] = t.i1 / 32768.0f;
        ch1[2 * j + 1] = t.q1 / 32768.0f;
    }
}

// One RX burst as it arrived: its time stamp, the frame its first sample stands for in the
// board's ramp, and whether the rest of the burst continued the ramp from there.
struct RxBurst {
    int start;
    uint64_t ts;
    uint16_t first_i0;
    bool continues_ramp;
};

RxBurst check_rx(const float *ch0, const float *ch1, uint32_t samples, uint64_t ts, int start) {
    const uint16_t first = static_cast<uint16_t>(to_int16(ch0[0]));
    bool ok = first % 2 == 0;
    const uint64_t n0 = first / 2;
    for (uint32_t j = 0; j < samples && ok; ++j) {
        const boardsim::RampFrame f = boardsim::ramp_frame(n0 + j);
        ok = static_cast<uint16_t>(to_int16(ch0[2 * j])) == f.i0 &&
             static_cast<uint16_t>(to_int16(ch0[2 * j + 1])) == f.q0 &&
             static_cast<uint16_t>(to_int16(ch1[2 * j])) == f.i1 &&
             static_cast<uint16_t>(to_int16(ch1[2 * j + 1])) == f.q1;
    }
    return {start, ts, first, ok};
}

// The ramp's frame n carries time value start + n: a burst's time stamp must match the frame
// of its first sample for the start it came from.
bool stamped_for(const RxBurst &b, uint64_t start) {
    return b.ts >= start && static_cast<uint16_t>(2 * (b.ts - start)) == b.first_i0;
}

std::vector<uint8_t> wire_bytes(uint64_t bursts, uint32_t burst) {
    std::vector<uint8_t> out;
    for (uint64_t k = 0; k < bursts; ++k) {
        for (uint32_t j = 0; j < burst; ++j) {
            const TxValue t = tx_value(k, j, burst);
            for (int16_t v : {t.i0, t.q0, t.i1, t.q1}) {
                out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
                out.push_back(static_cast<uint8_t>(v));
            }
        }
    }
    return out;
}

class SdrSession : public sdrtest::SdrCallTest {};

TEST_F(SdrSession, RunsAWholeSessionWithExactSamplesBothWays) {
    auto board = sdrtest::board_at_build_address(30.72e6);
    constexpr uint64_t kKeptBursts = 3;
    const uint32_t burst = 30720;
    boardsim::TxSinkSettings sink;
    sink.keep_sample_bytes = kKeptBursts * burst * 8;
    board->tx_sink(0).configure(sink);

    std::mutex mu;
    std::vector<RxBurst> rx;
    sdrhost::SessionOptions o;
    o.stream_seconds = 0.5;
    o.again_stream_seconds = 0.5;
    o.fill_tx = fill_tx;
    o.on_rx = [&](const float *a, const float *b, uint32_t n, uint64_t ts, int start) {
        RxBurst r = check_rx(a, b, n, ts, start);
        std::lock_guard lock(mu);
        rx.push_back(r);
    };
    sdrhost::SessionReport r;
    {
        // As in open_and_start: a start stopped by a late acknowledgement is tried again.
        ecpri_test::OutputCapture quiet;
        for (int attempt = 0; attempt < 3 && (attempt == 0 || r.start_params_rc == -10);
             ++attempt) {
            r = sdrhost::run_session(sdr(), o);
        }
    }
    ASSERT_TRUE(r.ok) << r.failure << " " << r.start_params_rc;
    EXPECT_EQ(r.burst_samples, burst);
    EXPECT_EQ(r.tx_gain[0], 10.0);
    EXPECT_EQ(r.tx_gain[1], 10.0);
    EXPECT_EQ(r.rx_gain[0], 30.0);
    EXPECT_EQ(r.rx_gain[1], 30.0);

    EXPECT_GT(r.rx.bursts, 0u);
    EXPECT_GT(r.rx_again.bursts, 0u);
    EXPECT_GT(r.tx.bursts, kKeptBursts);
    EXPECT_GT(r.tx_again.bursts, 0u);
    EXPECT_EQ(r.tx.failed, 0u);
    // The board's time runs on, so the second start has a later time stamp.
    EXPECT_GT(r.start_time_second, r.start_time_first);
    ASSERT_EQ(rx.size(), r.rx.bursts + r.rx_again.bursts);
    size_t from_second = 0;
    for (size_t k = 0; k < rx.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(rx[k].continues_ramp);
        // The second start begins with nothing left of the first: each burst is its own
        // start's.
        const uint64_t start = rx[k].start == 1 ? r.start_time_first : r.start_time_second;
        EXPECT_TRUE(stamped_for(rx[k], start)) << "start " << rx[k].start << " " << rx[k].ts;
        from_second += rx[k].start == 2 ? 1 : 0;
    }
    EXPECT_GT(from_second, 0u) << "the second start streamed nothing of its own";

    const std::vector<uint8_t> got = board->tx_sink(0).samples();
    EXPECT_TRUE(got == wire_bytes(kKeptBursts, burst)) << got.size() << " bytes kept";
    const std::vector<boardsim::IqRecord> packets = board->tx_sink(0).packets();
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets[0].timed);
    EXPECT_EQ(packets[0].time, r.start_time_first);
}

}  // namespace
