// The calls on a handle started against the simulated board, through the loaded library:
// reads of a silent board and of partial bursts, ports outside the started channels, the gain
// calls on the board's transceiver (and without one), the error-report counts, and the close
// of a handle whose start failed, and writes after the board restarted.
#include <gtest/gtest.h>

#include <math.h>

#include <chrono>
#include <functional>
#include <thread>

#include "eventually.h"
#include "sdr_fixture.h"
#include "shipped_support.h"
#include "stdout_capture.h"
#include "ad9361_model.h"

namespace {

using sdrtest::plane_bytes;
using sdrtest::sdr;
using namespace std::chrono_literals;

// The base fixture supplies handle_ and open_and_start. The board is kept as a member so that it
// lives through the whole test body, and tests that need a faulty board create it themselves.
class SdrStarted : public sdrtest::SdrCallTest {
  protected:
    // The board has to exist before the start, which talks to it. The function returns void
    // because ASSERT_EQ requires that.
    void start_against_board() {
        board_ = sdrtest::board_at_build_address();
        ASSERT_EQ(open_and_start(), 0);
    }
    std::unique_ptr<boardsim::Board> board_;
};

TEST_F(SdrStarted, ASilentBoardGivesMinus19AndAZeroTimeStamp) {
    start_against_board();
    std::vector<float> a(2 * 1022), b(2 * 1022);
    void *planes[2] = {a.data(), b.data()};
    // Any non-zero value will do, as it shows that the read writes the zero.
    uint64_t ts = 12345;
    EXPECT_EQ(sdr().read(handle_, &ts, planes, plane_bytes(1022), 0, 50), -19);
    EXPECT_EQ(ts, 0u);
}

// The read wants 200 frames but each burst ends after 100, so no burst can fill it. The driver
// drops and retries, and on the eighth short burst it hands over what it has. The time stamp must
// belong to that burst, not to the first one dropped.
TEST_F(SdrStarted, PartialBurstsAreDroppedEightTimesAndTheEighthIsReturned) {
    start_against_board();
    boardsim::RxSourceConfig cfg;
    cfg.frames_per_packet = 100;
    cfg.frames_per_burst = 100;
    // Twenty bursts are sent and the two reads use nine, so neither has to wait for more data.
    cfg.total_frames = 100 * 20;
    cfg.start_time = 5000;
    board_->rx_source(0).start(cfg);
    // Waiting until the source has sent everything makes the number of drops independent of how
    // fast the two sides run.
    ASSERT_TRUE(board_->rx_source(0).wait_done(5000ms));

    std::vector<float> a(2 * 200), b(2 * 200);
    void *planes[2] = {a.data(), b.data()};
    uint64_t ts = 0;
    ecpri_test::OutputCapture out;
    // The return value counts bytes per plane, and here it is half of what was asked for: 100
    // frames of 8 bytes are 800, against 1600.
    EXPECT_EQ(sdr().read(handle_, &ts, planes, plane_bytes(200), 0, 1000), plane_bytes(100));
    const std::string drop =
        "dropping rx_streamer to re sync pkt_info.eob[1] rc[800] count[1600] \n";
    // Taking the text also empties the capture, so the later count of zero covers the second read
    // alone.
    EXPECT_EQ(ecpri_test::count_of(out.take(), drop), 8);
    // The bursts start at 5000, 5100 and so on, which puts the eighth at 5700.
    EXPECT_EQ(ts, 5000u + 7 * 100);
    // The ramp is numbered from the first frame sent, and seven dropped bursts of 100 frames put
    // frame 700 first in the buffer.
    const boardsim::RampFrame f = boardsim::ramp_frame(700);
    EXPECT_EQ(lrintf(a[0] * 32768), static_cast<int16_t>(f.i0));
    EXPECT_EQ(lrintf(b[1] * 32768), static_cast<int16_t>(f.q1));

    // A call that asks for one burst takes the next one whole, at once.
    EXPECT_EQ(sdr().read(handle_, &ts, planes, plane_bytes(100), 0, 1000), plane_bytes(100));
    EXPECT_EQ(ecpri_test::count_of(out.take(), "dropping"), 0);
    // The ninth burst, 5000 + 8 * 100, follows directly on the one returned before, so nothing was
    // lost between the reads.
    EXPECT_EQ(ts, 5800u);
}

TEST_F(SdrStarted, PortsOutsideTheStartedChannelsAreRefused) {
    start_against_board();
    std::vector<float> a(16), b(16);
    void *planes[2] = {a.data(), b.data()};
    // One channel is started, so port 0 is the valid one. The list takes its nearest neighbours on
    // both sides, then larger values.
    for (int port : {1, -1, 15, 16, 1000}) {
        SCOPED_TRACE(port);
        const std::string p = std::to_string(port);
        ecpri_test::OutputCapture out;
        uint64_t ts = 1;
        EXPECT_EQ(sdr().read(handle_, &ts, planes, sizeof(float) * 16, port, 10), SDR_ERR_BAD_PORT);
        EXPECT_EQ(ts, 0u);
        EXPECT_EQ(sdr().write(handle_, 0, planes, sizeof(float) * 16, port, nullptr, 10),
                  SDR_ERR_BAD_PORT);
        SDRStats stats{};
        EXPECT_EQ(sdr().get_stats(handle_, &stats, port), -1);
        EXPECT_EQ(out.take(), "msdr_read: port " + p + " is not a started channel\n" +
                                  "msdr_write: port " + p + " is not a started channel\n" +
                                  "msdr_get_stats: port " + p + " is not a started channel\n");
    }
    // The loopback call is given an 8-bit port here, so negative numbers cannot be tried; 255 is
    // the largest value and also what -1 would turn into.
    for (uint8_t port : {1, 255}) {
        ecpri_test::OutputCapture out;
        sdr().radio_loopback(handle_, port, 1);
        EXPECT_EQ(out.take(), "msdr_radio_loopback: port " + std::to_string(port) +
                                  " is not a started channel\n");
    }
    // The refused loopback calls must not fall through to the started port, whose register still
    // reads 0.
    EXPECT_EQ(board_->core(0).peek(boardsim::kCoreRadioBase), 0u);

    // A start asked for more ports than were started sets up the started ones only.
    SDRStartParams p = sdrhost::nominal_params();
    p.rf_port_count = 3;
    std::string started;
    {
        // The inner block ends the capture before the expectations run.
        ecpri_test::OutputCapture out;
        EXPECT_EQ(sdr().start(handle_, &p, 4096), 0);
        started = out.take();
    }
    EXPECT_NE(started.find("msdr_start: 3 ports asked, 1 started channels \n"), std::string::npos);
    EXPECT_EQ(board_->core(0).peek(boardsim::kRadioRxCmd), 0x80000002u);
    // The start time passed to msdr_start arrives in the register unchanged, which shows that port
    // 0 was set up although ports 1 and 2 do not exist.
    EXPECT_EQ(board_->core(0).peek(boardsim::kRadioRxStartTime), 4096u);
}

TEST_F(SdrStarted, GainsAreConvertedBothWaysOnTheTransceiver) {
    start_against_board();
    EXPECT_EQ(sdr().get_tx_gain(handle_, 0), 70.0);  // 19,000 mdB from the start parameters
    EXPECT_EQ(sdr().get_rx_gain(handle_, 1), 40.0);
    // Gains travel as attenuation in whole dB. 95.0 is held at 89.0, and 10.5 becomes 89 - 10.5 =
    // 78.5, cut to 78, which reads back as 89 - 78 = 11.0. Truncation therefore rounds a
    // fractional TX gain up.
    const struct {
        double set, read;
    } tx[] = {{10.0, 10.0}, {89.0, 89.0}, {0.0, 0.0}, {95.0, 89.0}, {10.5, 11.0}};
    for (int ch : {0, 1}) {
        for (const auto &k : tx) {
            SCOPED_TRACE(std::to_string(ch) + " TX " + std::to_string(k.set));
            EXPECT_EQ(sdr().set_tx_gain(handle_, ch, k.set), 0);
            EXPECT_EQ(sdr().get_tx_gain(handle_, ch), k.read);
        }
    }
    // RX gain is not inverted, so truncation rounds it down: 12.9 reads 12.0, and 90.7 is first
    // held at 85.
    const struct {
        double set, read;
    } rx[] = {{30.0, 30.0}, {90.7, 85.0}, {12.9, 12.0}, {0.0, 0.0}};
    for (int ch : {0, 1}) {
        for (const auto &k : rx) {
            SCOPED_TRACE(std::to_string(ch) + " RX " + std::to_string(k.set));
            EXPECT_EQ(sdr().set_rx_gain(handle_, ch, k.set), 0);
            EXPECT_EQ(sdr().get_rx_gain(handle_, ch), k.read);
        }
    }
    // Each channel keeps its own setting.
    EXPECT_EQ(sdr().set_tx_gain(handle_, 0, 20.0), 0);
    EXPECT_EQ(sdr().set_tx_gain(handle_, 1, 30.0), 0);
    // Both channels are set before either is read, so a setting shared between them would show
    // 30.0 here.
    EXPECT_EQ(sdr().get_tx_gain(handle_, 0), 20.0);
    EXPECT_EQ(sdr().get_tx_gain(handle_, 1), 30.0);
}

// The setters return 0 for an unknown channel, so the message is the sign that nothing was done.
// The TX getter gives 89.0, the gain that matches an attenuation of 0, while the RX getter gives
// 0.0.
TEST_F(SdrStarted, AChannelOtherThanZeroAndOneChangesNothing) {
    start_against_board();
    const struct {
        const char *name;
        std::function<double()> call;
        double result;
    } cases[] = {
        {"msdr_set_rx_gain", [this] { return sdr().set_rx_gain(handle_, 2, 10.0); }, 0},
        {"msdr_set_tx_gain", [this] { return sdr().set_tx_gain(handle_, -1, 10.0); }, 0},
        {"msdr_get_tx_gain", [this] { return sdr().get_tx_gain(handle_, 2); }, 89.0},
        {"msdr_get_rx_gain", [this] { return sdr().get_rx_gain(handle_, 3); }, 0.0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ecpri_test::OutputCapture out;
        EXPECT_EQ(k.call(), k.result);
        EXPECT_EQ(out.take(), std::string(k.name) + ": this channel dose not exist");
    }
    // The started channels still hold the values from the start parameters, so the bad channel
    // numbers did not reach a neighbour.
    EXPECT_EQ(sdr().get_tx_gain(handle_, 1), 70.0);
    EXPECT_EQ(sdr().get_rx_gain(handle_, 0), 40.0);
}

// The bring-up reports a transceiver that fails its initialisation but does not return it: the
// gain calls then have no transceiver state to work on and refuse.
TEST_F(SdrStarted, WithoutAnInitialisedTransceiverTheGainCallsRefuse) {
    // start_against_board cannot be used here, because the product id has to be changed between
    // creating the board and starting the handle.
    board_ = sdrtest::board_at_build_address();
    board_->ad9361().set_product_id(0x00);
    ASSERT_EQ(open_and_start(), 0);
    // The rest of the test depends on this null pointer, so a handle that did get transceiver
    // state ends the test here.
    ASSERT_EQ(handle_->block_node.ad9361_phy, nullptr);
    // Here the setters return -1, unlike the 0 they give for an unknown channel, and both getters
    // give 0.0.
    const struct {
        const char *name;
        std::function<double()> call;
        double result;
    } cases[] = {
        {"msdr_set_tx_gain", [this] { return sdr().set_tx_gain(handle_, 0, 10.0); }, -1},
        {"msdr_set_rx_gain", [this] { return sdr().set_rx_gain(handle_, 1, 10.0); }, -1},
        {"msdr_get_tx_gain", [this] { return sdr().get_tx_gain(handle_, 0); }, 0.0},
        {"msdr_get_rx_gain", [this] { return sdr().get_rx_gain(handle_, 1); }, 0.0},
    };
    // The count is taken after the bring-up, which makes accesses of its own. Comparing it after
    // the loop shows that the refused calls never touched the transceiver.
    const size_t accesses = board_->ad9361().accesses().size();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ecpri_test::OutputCapture out;
        EXPECT_EQ(k.call(), k.result);
        EXPECT_EQ(out.take(), std::string(k.name) + ": AD9361 not initialised\n");
    }
    EXPECT_EQ(board_->ad9361().accesses().size(), accesses);
}

TEST_F(SdrStarted, StatisticsCountTheBoardsErrorReportsAndTheStopShowsTheLastOne) {
    start_against_board();
    const SDRStartParams p = sdrhost::nominal_params();
    {
        // The capture covers the start and the reports. It ends with the block, so the stop below
        // is captured separately.
        ecpri_test::OutputCapture quiet;
        ASSERT_EQ(sdr().start(handle_, &p, 1000), 0);
        for (int k = 0; k < 3; ++k) {
            board_->reports().send_tx(0, 1, 0x42);  // TX underrun
        }
        board_->reports().send_rx(0, 2);  // RX overrun
        board_->reports().send_rx(0, 2);
        // Three TX and two RX reports make five acknowledgements. The reports are handled while
        // the test runs on, so reading the counts without this wait could find them too low.
        ASSERT_TRUE(board_->reports().wait_acks(5, 5000ms));
    }
    SDRStats stats{};
    EXPECT_EQ(sdr().get_stats(handle_, &stats, 0), 0);
    EXPECT_EQ(stats.tx_underflow_count, 3);
    EXPECT_EQ(stats.rx_overflow_count, 2);
    ecpri_test::OutputCapture out;
    EXPECT_EQ(sdr().stop(handle_), 0);
    // The 1 and 0x42 given to send_tx show up together as 0x00004201. The search ends at the word
    // flags, so the value after it is not compared.
    EXPECT_NE(out.take().find("reading if underrun happend channel[0] 0x00004201, flags "),
              std::string::npos);
    EXPECT_EQ(board_->core(0).peek(boardsim::kRadioRxCmd), 0u);
}

// A host thread cancelled inside a read that waits for samples, or inside a write that waits
// for the board's credit, ends there; the handle stays usable and closes.
TEST_F(SdrStarted, AStreamingCallCancelledWhileItWaitsEndsAndTheHandleStillCloses) {
    start_against_board();
    // A sink that never answers returns no credit, so the writes must come to a wait. It is
    // configured before the first write. The read needs no such setup, since no RX source has been
    // started.
    boardsim::TxSinkSettings silent;
    silent.policy = boardsim::ResponsePolicy::None;
    board_->tx_sink(0).configure(silent);
    std::vector<float> a(2 * 30720), b(2 * 30720);
    void *planes[2] = {a.data(), b.data()};
    const struct {
        const char *name;
        std::function<void()> call;
    } cases[] = {
        {"read",
         [&] {
             uint64_t ts = 0;
             sdr().read(handle_, &ts, planes, plane_bytes(30720), 0, 10000);
         }},
        {"write",
         [&] {
             for (int k = 0; k < 100; ++k) {  // past the credit window, then a long wait
                 sdr().write(handle_, 0, planes, plane_bytes(30720), 0, nullptr, 10000);
             }
         }},
    };
    // Outcomes are collected while output is captured and checked afterwards, so that failure
    // messages reach the log.
    struct Seen {
        shipped::CancelOutcome outcome;
        bool queue_free;
    };
    std::vector<Seen> seen;
    {
        ecpri_test::OutputCapture quiet;
        for (const auto &k : cases) {
            const shipped::CancelOutcome outcome = shipped::cancel_during(k.call, 300ms);
            // The lock is tested right after each cancellation. A thread that ended while holding
            // the RX queue's mutex would leave later reads blocked, so the wait has to release it
            // on the way out.
            seen.push_back(
                {outcome,
                 shipped::mutex_free(handle_->block_node.channel[0]
                                         .rx_channel.rxstream_worker.rxiqpkt_queue->queue_mutex)});
        }
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(seen[i].outcome.ended);
        EXPECT_TRUE(seen[i].outcome.cancelled);
        EXPECT_TRUE(seen[i].queue_free);
    }
    uint64_t ts = 1;
    int64_t rc = 0;
    {
        ecpri_test::OutputCapture quiet;
        rc = sdr().read(handle_, &ts, planes, plane_bytes(1022), 0, 20);
    }
    // The result is the ordinary one for a silent board: the read could take the lock, wait and
    // give up, so the cancelled calls left the handle working.
    EXPECT_EQ(rc, -19);
}

// A start that failed leaves the handle to msdr_close, which gives back all it took: the
// workers (still running after a failed board check) and every stream socket.
TEST_F(SdrStarted, CloseAfterAFailedStartReleasesEverything) {
    // The two faults fail at different points of the bring-up. The first leaves run_enable at 1
    // and so gives msdr_close running workers to stop; the second leaves it at 0. Each has its own
    // return code.
    const struct {
        const char *name;
        std::function<void(boardsim::Board &)> fault;
        int32_t rc;
        int running;
    } cases[] = {
        {"scratch register does not echo",
         [](boardsim::Board &b) {
             // Returning the complement guarantees a mismatch, because no value equals its own
             // complement.
             b.bus().set_read_hook(boardsim::kRegScratch, [](uint32_t, uint32_t v) { return ~v; });
         },
         -22, 1},
        {"stream-core read-back differs",
         [](boardsim::Board &b) {
             b.faults().set(boardsim::Stream::RtcAck, {boardsim::FaultKind::ReadbackMismatch});
         },
         -10, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // A new board for each case keeps one fault from carrying over into the next.
        auto board = sdrtest::board_at_build_address();
        k.fault(*board);
        // The baseline is taken with the board already up, so threads belonging to the simulation
        // are part of it and do not count as left over.
        const int threads = shipped::running_threads();
        int fds_after_first = -1;
        // The Etherbone socket stays open for the process after the first round; nothing
        // else may be left over by any round.
        for (int round = 0; round < 2; ++round) {
            RavarOVIState *s = sdr().open("");
            SDRStartParams p = sdrhost::nominal_params();
            int32_t rc = 0;
            int running = 0;
            std::string started, closed;
            {
                ecpri_test::OutputCapture out;
                rc = sdr().set_default_start_params(s, &p, "");
                started = out.take();
                // run_enable has to be read between the failed start and the close, because the
                // handle is gone afterwards.
                running = s->run_enable;
                sdr().close(s);
                closed = out.take();
            }
            EXPECT_EQ(rc, k.rc);
            EXPECT_NE(started.find("creating ecpri_driver_obj failed \n"), std::string::npos);
            EXPECT_EQ(running, k.running);
            // Closing still reports a clean stop, although the start never completed.
            EXPECT_NE(closed.find("msdr driver stop result 0 \n"), std::string::npos);
            // The count must be back at the baseline as soon as the close returns, so the close
            // has to wait for the workers to end and not merely signal them.
            EXPECT_EQ(shipped::running_threads(), threads);
            if (round == 0) {
                fds_after_first = shipped::open_descriptors();
            } else {
                EXPECT_EQ(shipped::open_descriptors(), fds_after_first);
            }
        }
    }
}

// A host that tries its start again on the same handle, after a board that did not answer,
// has one driver running, not one per attempt; the close gives back everything, and the next
// handle starts and closes as well.
TEST_F(SdrStarted, AStartTriedAgainOnOneHandleLeavesOneDriverRunning) {
    constexpr int kWorkers = 5;
    const SDRStartParams nominal = sdrhost::nominal_params();
    auto start = [&](RavarOVIState *s) {
        SDRStartParams p = nominal;
        ecpri_test::OutputCapture quiet;
        return sdr().set_default_start_params(s, &p, "");
    };
    auto close = [](RavarOVIState *s) {
        ecpri_test::OutputCapture quiet;
        sdr().close(s);
    };
    // What stays for the process: the log file and the Etherbone socket.
    RavarOVIState *first = sdr().open("");
    ASSERT_EQ(start(first), -22);
    close(first);
    const int threads = shipped::running_threads();
    const int fds = shipped::open_descriptors();

    RavarOVIState *s = sdr().open("");
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_EQ(start(s), -22);
        EXPECT_EQ(shipped::running_threads(), threads + kWorkers);
    }
    board_ = sdrtest::board_at_build_address();
    int32_t rc = start(s);
    for (int k = 0; k < 3 && rc == -10; ++k) {  // a late acknowledgement on a loaded machine
        rc = start(s);
    }
    EXPECT_EQ(rc, 0);
    close(s);
    EXPECT_EQ(open_and_start(), 0);
    close(handle_);
    handle_ = nullptr;
    board_.reset();
    EXPECT_EQ(shipped::running_threads(), threads);
    EXPECT_EQ(shipped::open_descriptors(), fds);
}

// After msdr_stop and msdr_start the first burst read is the one at the new start time:
// nothing that arrived before the stop is handed out.
TEST_F(SdrStarted, AfterARestartTheFirstBurstReadIsTheNewStartsFirst) {
    board_ = sdrtest::board_at_build_address(30.72e6);
    ASSERT_EQ(open_and_start(), 0);
    const SDRStartParams p = sdrhost::nominal_params();
    const uint32_t burst = handle_->block_node.channel[0].rx_channel.tick_rate / 1000;
    ASSERT_EQ(burst, 30720u);
    std::vector<float> a(2 * burst), b(2 * burst);
    void *planes[2] = {a.data(), b.data()};
    std::vector<std::string> stale;
    for (int round = 0; round < 10; ++round) {
        ecpri_test::OutputCapture quiet;
        const uint64_t start_time = sdr().board_time(handle_) + 10000;
        ASSERT_EQ(sdr().start(handle_, &p, start_time), 0);
        uint64_t ts = 0;
        const int64_t rc = sdr().read(handle_, &ts, planes, plane_bytes(burst), 0, 1000);
        if (rc != plane_bytes(burst) || ts != start_time) {
            stale.push_back("round " + std::to_string(round) + ": rc " + std::to_string(rc) +
                            " time " + std::to_string(ts) + " for " + std::to_string(start_time));
        }
        // The board streams on meanwhile: what is left at the stop is the next start's risk.
        std::this_thread::sleep_for(5ms);
        ASSERT_EQ(sdr().stop(handle_), 0);
    }
    EXPECT_TRUE(stale.empty()) << testing::PrintToString(stale);
}

// Writes `bursts` bursts of `samples` samples each on port 0 and counts the calls that came
// back only when their time-out was over; every call must report the whole burst taken.
int writes_run_out(RavarOVIState *h, uint32_t samples, int bursts, uint16_t timeout_ms) {
    std::vector<float> a(2 * samples), b(2 * samples);
    void *planes[2] = {a.data(), b.data()};
    int ran_out = 0;
    for (int k = 0; k < bursts; ++k) {
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(sdr().write(h, 0, planes, plane_bytes(samples), 0, nullptr, timeout_ms),
                  plane_bytes(samples));
        ran_out +=
            std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(timeout_ms);
    }
    return ran_out;
}

// A board that restarts counts its flow control from 0 again. After msdr_stop and msdr_start
// the host's send stream starts afresh as well, so writes find the new board's credit instead
// of each waiting out its time-out.
TEST_F(SdrStarted, AfterTheBoardRestartsAStopAndStartLetsWritesFindCreditAgain) {
    constexpr uint32_t kBurst = 30720;  // 1 ms at 30.72 MS/s, some 30 packets
    constexpr int kBursts = 5;
    constexpr uint16_t kTimeoutMs = 1000;
    start_against_board();
    const SDRStartParams p = sdrhost::nominal_params();
    ecpri_test::OutputCapture quiet;
    ASSERT_EQ(sdr().start(handle_, &p, sdr().board_time(handle_) + 10000), 0);
    writes_run_out(handle_, kBurst, 20, kTimeoutMs);
    ASSERT_GT(board_->tx_sink(0).stats().responses, 0u);
    board_.reset();
    board_ = sdrtest::board_at_build_address();
    ASSERT_EQ(sdr().stop(handle_), 0);
    ASSERT_EQ(sdr().start(handle_, &p, sdr().board_time(handle_) + 10000), 0);
    EXPECT_LT(writes_run_out(handle_, kBurst, kBursts, kTimeoutMs), kBursts);
    EXPECT_GT(board_->tx_sink(0).stats().responses, 0u);
}

}  // namespace
