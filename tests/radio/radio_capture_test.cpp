// Bench tests of one channel against the simulated board: the RX captures and their dump
// files, the timed capture on the board clock, the loopback captures and the register-test
// entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "radio_rig.h"
#include "udp_counters.h"

namespace {

namespace fs = std::filesystem;
using radio_test::OutputCapture;
using radio_test::Printed;
using radio_test::RadioRig;
using radio_test::Write;

constexpr uint8_t kArea = 93;

// Runs the test case in a fresh working directory, where the dumps land.
class InScratchDir : public testing::Test {
  protected:
    void SetUp() override {
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name keep apart runs that share the temporary directory.
        dir_ = fs::temp_directory_path() /
               ("radio_capture_" + std::to_string(getpid()) + "_" + info->name());
        fs::create_directories(dir_);
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        // The old directory is restored first, so that the process does not stand in the one being
        // removed.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // A file that cannot be opened yields an empty vector, which the callers' size checks then
    // catch.
    static std::vector<uint8_t> file(const std::string &name) {
        std::ifstream f(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

  private:
    fs::path dir_;
    fs::path old_;
};

// The board's ramp frames as the SC16X1 capture holds them: 16-bit values in host order.
void expect_ramp(const std::vector<uint8_t> &dump, uint64_t first_frame, uint64_t frames) {
    const std::vector<uint8_t> wire = st::ramp_bytes(first_frame, frames);
    // Guards the loop, which reads 8 bytes per frame. A failed assertion leaves only this helper,
    // not the test that called it.
    ASSERT_GE(dump.size(), frames * 8);
    for (size_t k = 0; k < frames * 8; k += 2) {
        uint16_t v;
        std::memcpy(&v, &dump[k], 2);
        // The wire bytes come high byte first: 0x12 and 0x34 must appear in the dump as the value
        // 0x1234.
        ASSERT_EQ(v, wire[k] << 8 | wire[k + 1]) << "byte " << k;
    }
}

// Recovers the sample counts of the untimed counted captures from the write log. The two halves
// are remembered until a start word of 1 arrives: 0x218 = 1, 0x21C = 0, 0x214 = 1 gives one entry
// of 1. Endless and timed starts are passed over.
std::vector<uint64_t> counted_starts(RadioRig &r) {
    std::vector<uint64_t> words;
    uint64_t low = 0;
    uint64_t high = 0;
    for (const Write &w : r.writes()) {
        if (w.addr == 0x218) {
            low = w.value;
        } else if (w.addr == 0x21C) {
            high = w.value;
        } else if (w.addr == 0x214 && w.value == 1) {
            words.push_back(high << 32 | low);
        }
    }
    return words;
}

using RadioCapture = InScratchDir;

TEST_F(RadioCapture, LongCaptureFillsItsDumpWithinItsTime) {
    if (kUnderSanitizer) {
        GTEST_SKIP() << "61 MB in 5 s is a rate test";
    }
    // The host's socket holds about 60 ms of the capture: on a machine busy enough to stall the
    // capture longer the kernel drops datagrams, which shows in its counters. Such a run is
    // repeated; an incomplete dump without a drop is a fault.
    constexpr int kAttempts = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // A new rig for each attempt starts the write log and the packet ids afresh.
        RadioRig r(kArea);
        const uint64_t drops_before = ecpri_test::udp_receive_buffer_errors();
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(ecradio_test_radio_rx(r.ch()), 0);
        const auto took = std::chrono::steady_clock::now() - t0;
        const bool dropped = ecpri_test::udp_receive_buffer_errors() != drops_before;
        EXPECT_EQ(counted_starts(r), (std::vector<uint64_t>{511, 7665000, 511}));
        // 7665000 samples at 1022 per packet are 7500 packets, and each capture of 511 fits into
        // one, which makes 7502 ids.
        EXPECT_EQ(r.board().rx_source(0).stats().next_seqid, 1 + 7500 + 1);  // ids run on
        const std::vector<uint8_t> dump = file("rx_streamer0_smp.bin");
        // 7665000 frames of 8 bytes. The size alone does not prove completeness, hence the look at
        // the last frame below.
        ASSERT_EQ(dump.size(), 61320000u);
        // Each capture starts the ramp at frame 0. The last frame arrived, so nothing was cut
        // by the streamer's 5 s.
        expect_ramp(dump, 0, 2044);
        const std::vector<uint8_t> tail(dump.end() - 8 * 1022, dump.end());
        const std::vector<uint8_t> last_frame = st::ramp_bytes(7665000 - 1, 1);
        // Bytes 6 and 7 are the last 16-bit value of the final frame. If it is in place, the end
        // of the capture arrived.
        uint16_t last;
        std::memcpy(&last, &tail[tail.size() - 2], 2);
        const bool complete = last == (last_frame[6] << 8 | last_frame[7]);
        // Only an incomplete dump with a drop leads to another attempt. An incomplete one without
        // a drop enters this branch and fails in the ramp check.
        if (complete || !dropped) {
            expect_ramp(tail, 7665000 - 1022, 1022);
            EXPECT_LT(took, std::chrono::seconds(60));
            return;
        }
    }
    GTEST_SKIP() << "the kernel dropped datagrams of every attempt: machine too busy";
}

TEST_F(RadioCapture, TimedCaptureStartsOnTheBoardClock) {
    RadioRig r(kArea);
    const uint64_t start = r.cores().ticks_after(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(ecradio_test_radio_rx_timed(r.ch(), start, 3000, 5000, nullptr), 0);
    // The start lies 300 ms ahead of the clock reading, but half of that is asked for, which
    // leaves slack for the time spent before the call.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
    EXPECT_GE(r.cores().board_time(), start);
    const auto w = r.writes();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back(), (Write{0x214, 0x80000001}));
    EXPECT_EQ(r.board().core(0).peek(0x220), static_cast<uint32_t>(start));
    EXPECT_EQ(r.board().core(0).peek(0x22C), 0u);  // words per burst 0
    const std::vector<uint8_t> dump = file("rx_streamer0_smp.bin");
    // 3000 frames of 8 bytes. At 1022 per packet the last packet is only partly filled, with 956
    // frames.
    ASSERT_EQ(dump.size(), 24000u);
    expect_ramp(dump, 0, 3000);
}

TEST_F(RadioCapture, UntimedCaptureIntoTheCallersBufferWritesNoFile) {
    RadioRig r(kArea);
    // The filler makes bytes that the capture never wrote stand out in the ramp check.
    std::vector<uint8_t> buf(8 * 100, 0xEE);
    ASSERT_EQ(ecradio_test_radio_rx_timed(r.ch(), 0, 100, 1000, buf.data()), 0);
    EXPECT_EQ(r.writes().back(), (Write{0x214, 1}));
    expect_ramp(buf, 0, 100);
    EXPECT_FALSE(fs::exists("rx_streamer0_smp.bin"));

    // nsamp 0: a capture without end, nothing taken, an empty dump.
    ASSERT_EQ(ecradio_test_radio_rx_timed(r.ch(), 0, 0, 10, nullptr), 0);
    EXPECT_EQ(r.writes().back(), (Write{0x214, 2}));
    EXPECT_EQ(fs::file_size("rx_streamer0_smp.bin"), 0u);
    ecradio_stop_rx(r.ch());
}

TEST_F(RadioCapture, ACaptureTooLargeForItsBufferIsRefusedBeforeTheBoardIsTouched) {
    RadioRig r(kArea);
    // At 8 bytes per sample, 1 << 29 needs 2^32 bytes, just past what 32 bits hold. 1 << 61 would
    // wrap to 0 in 64 bits and the largest count to 2^64 - 8, so a check on the wrapped product
    // would miss the 1 << 61 case.
    for (const uint64_t nsamp : {uint64_t{1} << 29, uint64_t{1} << 61, ~uint64_t{0}}) {
        Printed out;
        EXPECT_EQ(ecradio_test_radio_rx_timed(r.ch(), 0, nsamp, 10, nullptr), -22) << nsamp;
        EXPECT_NE(out.take().find("larger than one streamer call takes"), std::string::npos);
    }
    EXPECT_TRUE(r.board().core(0).access_log().empty());
    EXPECT_FALSE(fs::exists("rx_streamer0_smp.bin"));
}

TEST_F(RadioCapture, DumpIsSkippedWhenTheFileCannotBeCreated) {
    RadioRig r(kArea);
    fs::create_directory("rx_streamer0_smp.bin");  // a directory stands in the way
    // The capture still returns 0, so success does not promise that a dump was written.
    EXPECT_EQ(ecradio_test_radio_rx_timed(r.ch(), 0, 10, 1000, nullptr), 0);
    EXPECT_TRUE(fs::is_directory("rx_streamer0_smp.bin"));
}

TEST_F(RadioCapture, LoopbackTestMakesThreeOnePacketCapturesAndSwitchesLoopbackOff) {
    RadioRig r(kArea);
    // With a plain rig both sides write to core 0, so a single list can check the order of RX and
    // TX steps together.
    ASSERT_EQ(test_loopback_and_idle(r.ch()), 0);
    const std::vector<Write> w = r.writes();
    const std::vector<Write> head = {{0x234, 0xACE0}, {0x238, 0xA31D3}, {0x228, 1022}, {0x200, 1}};
    ASSERT_GE(w.size(), head.size());
    EXPECT_EQ(std::vector<Write>(w.begin(), w.begin() + 4), head);
    // One write to 0x240, then two counted starts of one sample each. Three rounds make 21 writes,
    // and with four before and four after the full list has 29.
    const std::vector<Write> round = {{0x240, 0xDEADC0DE}, {0x218, 1}, {0x21C, 0}, {0x214, 1},
                                      {0x218, 1},          {0x21C, 0}, {0x214, 1}};
    std::vector<Write> expected = head;
    for (int k = 0; k < 3; ++k) {
        expected.insert(expected.end(), round.begin(), round.end());
    }
    // The TX report target is programmed only after the rounds, and switching loopback off is the
    // very last write.
    const std::vector<Write> tail = {{0x250, 0xACE0}, {0x254, 0xB27EC}, {0x228, 1022}, {0x200, 0}};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(w, expected);
    EXPECT_EQ(r.board().core(0).peek(0x200), 0u);
    EXPECT_EQ(r.ch()->rtc_slave.regsdb->next_index, 2);  // RX and TX reports registered
}

TEST(RegisterTests, EntriesReturnZeroAndTouchNothingWhateverTheBoard) {
    using boardsim::ScratchFault;
    const ScratchFault faults[] = {{ScratchFault::Kind::None},
                                   {ScratchFault::Kind::ReadsZero},
                                   {ScratchFault::Kind::WrongOnPass, 2}};
    RadioRig r(kArea);
    for (const auto &f : faults) {
        r.cores().set_scratch_fault(0, f);
        // For the faulty cases every acknowledgement would carry status 5, so an entry that used
        // the board could not go unnoticed.
        r.board().core(0).set_ack_status(f.kind == ScratchFault::Kind::None ? 0 : 5);
        Printed out;
        EXPECT_EQ(ecradio_test_shared_registers(), 0);
        EXPECT_EQ(ecradio_test_general_registers(), 0);
        EXPECT_EQ(ecradio_test_rx_registers(), 0);
        EXPECT_EQ(ecradio_test_tx_registers(), 0);
        EXPECT_EQ(ecradio_test_radio_tx(r.ch()), 0);
        EXPECT_EQ(out.take(), "");
        // The empty access log shows that the zero results do not depend on any answer from the
        // board.
        EXPECT_TRUE(r.board().core(0).access_log().empty());
    }
}

}  // namespace
