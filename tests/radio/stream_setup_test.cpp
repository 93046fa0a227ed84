// Stream-core set-up against the simulated board: the accesses of each channel in order, the
// drain of stale IQ (ended by an empty socket, a datagram that is no packet, or its bound),
// and the registrations of the stream cores' error reports.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <sstream>

#include "radio_rig.h"

namespace {

using radio_test::count_of;
using radio_test::OutputCapture;
using radio_test::Printed;
using radio_test::RadioRig;
using radio_test::setting_init_writes;
using radio_test::Write;

constexpr uint8_t kArea = 91;

st::RigOptions channels(unsigned n) {
    st::RigOptions o;
    o.channels = n;
    return o;
}

std::string set_up(RadioRig &r) {
    Printed out;
    EXPECT_EQ(ecpri_setting_init(&r.drv()), 0);
    return out.take();
}

TEST(StreamSetup, ProgramsEachChannelsCoreInOrder) {
    for (unsigned n : {1u, 2u}) {
        SCOPED_TRACE(n);
        RadioRig r(kArea, channels(n));
        const std::string printed = set_up(r);
        for (unsigned i = 0; i < n; ++i) {
            EXPECT_EQ(r.writes(i), setting_init_writes(i)) << "channel " << i;
            const std::string line = "activating clear & flush chn[" + std::to_string(i) + "]\n";
            EXPECT_EQ(count_of(printed, line), 1);
            EXPECT_EQ(r.cores().error_table(i),
                      (std::array<uint32_t, 5>{0xFBD17, 0xFBD18, 0xFBD19, 0xFBD1A, 0xFBD1B}));
        }
        EXPECT_EQ(count_of(printed, "SR_CRNT_SRC_SID \n"), 2 * static_cast<int>(n));
        EXPECT_EQ(count_of(printed, "not clear \n"), 2 * static_cast<int>(n));
    }
}

// The set-up's own lines: without what the master prints for an access that was not
// answered in time (a busy machine), which is not the set-up's.
std::string own_lines(const std::string &text) {
    std::string kept;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find("ETIMEDOUT") == std::string::npos &&
            line.find("dequeue packet") == std::string::npos) {
            kept += line + "\n";
        }
    }
    return kept;
}

TEST(StreamSetup, PrintsOneLinePerStepOfAChannel) {
    RadioRig r(kArea);
    EXPECT_EQ(own_lines(set_up(r)),
              "not clear \nflushger test \nactivating clear & flush chn[0]\nclear \nnot clear \n"
              "clear rx \nnot clear rx \nclearing driver read buffer chn[1]\n"
              "SR_CRNT_SRC_SID \nSR_NEXT_DST_SID \nSR_FLOW_CTRL_EN \nSR_FLOW_CTRL_WINDOW_SIZE \n"
              "SR_FLOW_CTRL_PKT_LIMIT \nSR_RESP_OUT_DST_SID \nSR_CRNT_SRC_SID \n"
              "SR_PREV_SRC_SID \nSR_FLOW_CTRL_BYTES_PER_RSP \nSR_ERROR_POLICY \n"
              "SR_ICORE_ERR_DSTID \n");
}

TEST(StreamSetup, NoChannelsMeansNothingWritten) {
    st::RigOptions none;
    none.configure = [](ecpri_driver_st &d) { d.block_node.n_channels = 0; };
    const auto pair = ecpri_test::loopback_pair_for_test(kArea);
    st::Rig r(pair, none);
    EXPECT_EQ(ecpri_setting_init(&r.drv()), 0);
    EXPECT_TRUE(r.board().core(0).access_log().empty());
}

// Datagrams still waiting on the host's IQ socket of channel 0.
int waiting_datagrams(RadioRig &r) {
    int n = 0;
    char buf[9000];
    while (recv(r.drv().src_xports[1].sockfd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        ++n;
    }
    return n;
}

TEST(StreamSetup, DrainDiscardsStaleIqUntilTheSocketIsEmpty) {
    struct Case {
        const char *name;
        boardsim::DrainHook hook;
        int lines;
        int left;
    };
    const Case cases[] = {
        {"nothing waiting", {}, 1, 0},
        {"three stale packets", {3, false, 0}, 4, 0},
        {"a datagram that is no packet", {0, true, 0}, 1, 0},
        {"stale, no packet, more behind", {2, true, 3}, 3, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RadioRig r(kArea);
        r.cores().set_drain(0, c.hook);
        const std::string printed = set_up(r);
        EXPECT_EQ(count_of(printed, "clearing driver read buffer chn[1]\n"), c.lines);
        EXPECT_EQ(waiting_datagrams(r), c.left);
        EXPECT_EQ(r.writes(), setting_init_writes(0));  // the drain sends nothing
    }
}

TEST(StreamSetup, DrainStopsACaptureLeftRunning) {
    RadioRig r(kArea);
    ecradio_start_radio_rx(r.ch(), 0);  // endless, as an earlier process may leave it
    ASSERT_TRUE(radio_test::eventually([&] { return r.board().rx_source(0).stats().packets > 8; }));
    const std::string printed = set_up(r);
    EXPECT_TRUE(radio_test::eventually([&] { return !r.board().rx_source(0).stats().running; }));
    EXPECT_GE(count_of(printed, "clearing driver read buffer chn[1]\n"), 1);
    EXPECT_EQ(count_of(printed, "stopped after"), 0);
}

TEST(StreamSetup, DrainIsBoundedWhenTheBoardKeepsSending) {
    if (kUnderSanitizer) {
        GTEST_SKIP() << "needs a board that sends faster than the drain reads";
    }
    boardsim::RadioCoresSettings s;
    s.ignore_rx_stop = true;
    s.rx_frames_per_second = 0;  // as fast as the socket takes them
    RadioRig r(kArea, {}, s);
    // Small packets: the host's socket holds thousands, so the drain never finds it empty.
    uint32_t wpp = 8;
    ecradio_write_radio(r.ch(), 0x28, &wpp, 0);
    ecradio_start_radio_rx(r.ch(), 0);
    ASSERT_TRUE(radio_test::eventually([&] { return r.board().rx_source(0).stats().packets > 8; }));
    const auto t0 = std::chrono::steady_clock::now();
    const std::string printed = set_up(r);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_EQ(
        count_of(printed, "clearing driver read buffer chn[1] stopped after 4096 datagrams\n"), 1);
    EXPECT_EQ(r.writes().back(), (Write{0x1C, 0xACE0}));  // the set-up went on
    r.board().rx_source(0).stop();
}

TEST(StreamSetup, RegistersTheFiveStreamCoreReportsOnceEvenWhenRepeated) {
    RadioRig r(kArea);
    set_up(r);
    set_up(r);
    EXPECT_EQ(r.ch()->rtc_slave.regsdb->next_index, 5);
    ecradio_init_radio_rx_timed(r.ch(), 0, 1, 1022, 0);
    ecradio_init_radio_tx_timed(r.ch(), 0, 22);
    EXPECT_EQ(r.ch()->rtc_slave.regsdb->next_index, 7);
    Printed out;
    ASSERT_TRUE(radio_test::acknowledged(r.board(), r.cores().report_core_error(0, 2, 0x10)));
    EXPECT_EQ(out.take(), "chn[0] LENGTH ERRPR RECIVED {length_exp,length} {00000010} @ts:[0] \n");
}

}  // namespace
