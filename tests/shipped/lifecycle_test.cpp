// The driver object's lifecycle through the shipped library: board bring-ups tried again on
// an object that runs, start/stop cycles that must give back what each start took, starts
// with channels that cannot be served, and calls on an object that does not run (the IQ
// streamers, Etherbone on a transport that was never opened).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "board_rig.h"
#include "board_start_values.h"
#include "descriptor_zero.h"
#include "driver_under_test.h"
#include "network_namespace.h"
#include "shipped_support.h"
#include "stdout_capture.h"
#include "udp_socket.h"

namespace {

using namespace std::chrono_literals;
using ecpri_test::count_of;
using ecpri_test::OutputCapture;

constexpr uint8_t kArea = LIFECYCLE_AREA;
constexpr int kWorkersOfOneChannel = 5;

struct FreeObject {
    void operator()(ecpri_driver_st *p) const { free(p); }
};
using Object = std::unique_ptr<ecpri_driver_st, FreeObject>;

// A caller's fresh allocation: contents undefined (a fixed pattern here), or zero-filled.
Object allocated_object(bool zeroed) {
    auto *p = static_cast<ecpri_driver_st *>(malloc(sizeof(ecpri_driver_st)));
    memset(p, zeroed ? 0 : rt::DriverUnderTest::kPattern, sizeof(*p));
    return Object(p);
}

void fill_defaults(ecpri_driver_st *drv) {
    OutputCapture quiet;
    ASSERT_EQ(ecpri_init_value(drv), 0);
}

// Nothing holds the port: a socket bound without port reuse gets it.
bool port_free(const std::string &host, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = boardsim::make_addr(host, port);
    const bool free = bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) == 0;
    close(fd);
    return free;
}

// The bring-ups on the build's fixed addresses, each case in a network namespace of its own.
class BringUpOnOneObject : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string failure = sdrhost::enter_own_network_namespace();
        if (!failure.empty()) {
            GTEST_SKIP() << "needs a network namespace of its own: " << failure;
        }
        // The log file is opened once per process, and a sanitizer's runtime starts a thread
        // of its own with the first thread: both before the counts.
        fill_defaults(allocated_object(true).get());
        std::thread([] {}).join();
    }

    // A bring-up as a host makes it; a start that a late acknowledgement stopped (-10, a
    // loaded machine) is tried again.
    int32_t bring_up(ecpri_driver_st *drv, bool retry_late = false) {
        OutputCapture quiet;
        int32_t rc = ecpri_board_init_and_run("", drv, ecpri_test::sample_start_values());
        for (int k = 0; retry_late && rc == -10 && k < 3; ++k) {
            rc = ecpri_board_init_and_run("", drv, ecpri_test::sample_start_values());
        }
        return rc;
    }

    // Stops the driver, gives back its transceiver state (the defaults do) and the Etherbone
    // socket that the stop leaves open.
    void stop_and_release(ecpri_driver_st *drv) {
        OutputCapture quiet;
        ecpri_stop_proc(drv);
        ecpri_init_value(drv);
        close(drv->ctr_xports.sockfd);
    }
};

TEST_F(BringUpOnOneObject, RetriesAfterAFailedBoardCheckLeaveOneDriverRunning) {
    const int threads = shipped::running_threads();
    const int fds = shipped::open_descriptors();
    Object drv = allocated_object(false);
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_EQ(bring_up(drv.get()), -22);  // nothing answers the scratch test
        EXPECT_EQ(shipped::running_threads(), threads + kWorkersOfOneChannel);
    }
    {
        boardsim::BoardConfig c;
        c.host_addr = ECPRI_HOST_ADDR;
        c.board_addr = ECPRI_BOARD_ADDR;
        boardsim::Board board(c);
        EXPECT_EQ(bring_up(drv.get(), true), 0);
        stop_and_release(drv.get());
    }
    EXPECT_EQ(shipped::running_threads(), threads);
    EXPECT_EQ(shipped::open_descriptors(), fds);
    EXPECT_TRUE(port_free(ECPRI_HOST_ADDR, boardsim::kRtcPort));
    EXPECT_TRUE(port_free(ECPRI_HOST_ADDR, boardsim::kIqPort));
}

TEST_F(BringUpOnOneObject, StartStopCyclesGiveBackWhatEachStartTook) {
    shipped::BoardProgram board;
    ASSERT_TRUE(board.ready());
    Object drv = allocated_object(false);
    auto cycle = [&] {
        const int32_t rc = bring_up(drv.get());
        OutputCapture quiet;
        ecpri_stop_proc(drv.get());
        return rc;
    };
    // The first cycles make what the process keeps for good: the Etherbone socket, the
    // records of the objects, the buffers of the standard streams.
    ASSERT_EQ(bring_up(drv.get(), true), 0);
    cycle();
    const int threads = shipped::running_threads();
    const size_t heap = shipped::heap_in_use();
    constexpr int kCycles = 100;
    int healthy = 0;
    for (int k = 0; k < kCycles; ++k) {
        healthy += cycle() == 0 ? 1 : 0;
    }
    EXPECT_GE(healthy, kCycles / 2);  // the transceiver was brought up in most of them
    const long grown = static_cast<long>(shipped::heap_in_use()) - static_cast<long>(heap);
    EXPECT_LT(grown, shipped::kHeapSwing) << kCycles << " cycles";
    EXPECT_EQ(shipped::running_threads(), threads);
    stop_and_release(drv.get());
}

// The streamers on a channel of a driver that does not run: never given defaults (a zeroed
// allocation), given defaults but never started, started and stopped.
TEST(LifecycleStreamers, ADriverThatDoesNotRunIsRefusedWithMinus10) {
    const ecpri_test::LoopbackPair pair = ecpri_test::loopback_pair_for_test(kArea);
    boardsim::UdpSocket board_iq(boardsim::make_addr(pair.board, boardsim::kIqPort), 1 << 16);
    struct Case {
        const char *name;
        std::function<channel_st *()> channel;
    };
    Object zeroed = allocated_object(true);
    Object defaults = allocated_object(false);
    fill_defaults(defaults.get());
    ecpri_test::aim_driver_at(*defaults, pair);
    rt::DriverUnderTest stopped(pair);
    const Case cases[] = {
        {"zero-filled", [&] { return &zeroed->block_node.channel[0]; }},
        {"defaults only", [&] { return &defaults->block_node.channel[0]; }},
        {"stopped",
         [&] {
             stopped.start();
             stopped.stop();
             return stopped.channel(0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        channel_st *ch = c.channel();
        std::vector<uint8_t> buf(64, 0x11);
        void *bufs[2] = {buf.data(), nullptr};
        pkt_info_st info{};
        info.data_bytes = 64;
        info.eob = 1;
        OutputCapture out;
        EXPECT_EQ(rx_streamer(ch, bufs, 64, &info, 0, 10, RAW8X1), -10);
        EXPECT_EQ(tx_streamer(ch, bufs, 64, info, 10, RAW8X1), -10);
        EXPECT_EQ(out.take(),
                  "rx_streamer: channel of a driver that is not running, nothing taken\n"
                  "tx_streamer: channel of a driver that is not running, nothing sent\n");
    }
    uint8_t byte;
    EXPECT_LT(recv(board_iq.fd(), &byte, 1, MSG_DONTWAIT), 0) << "an IQ datagram went out";
}

// A caller that raises the channel count after the defaults supplies the extra channels'
// values and transports; the start links the channels to their object itself and refuses one
// it cannot serve.
TEST(LifecycleChannels, TheStartServesTheChannelsItCanAndRefusesTheOthers) {
    const ecpri_test::LoopbackPair pair = ecpri_test::loopback_pair_for_test(kArea);
    boardsim::BoardConfig config = rt::board_config(pair);
    config.channels = 2;
    boardsim::Board board(config);
    rt::DriverUnderTest warm_up(pair);  // opens the log file before the counts
    const int threads = shipped::running_threads();
    struct Case {
        const char *name;
        std::function<void(ecpri_driver_st &)> configure;
        int rc;
        const char *refusal;
    };
    const Case cases[] = {
        {"count raised alone",
         [](ecpri_driver_st &d) {
             d.block_node.n_channels = 2;
             for (xports_st *side : {d.src_xports, d.snk_xports}) {
                 side[2] = xports_st{};
             }
         },
         -22, "ecpri_run_proc: transport 2 has no port, not started\n"},
        {"transport without a board address",
         [&](ecpri_driver_st &d) {
             ecpri_test::aim_driver_channels_at(d, pair, 2);
             d.snk_xports[2].other_ipaddr = 0;
         },
         -22, "ecpri_run_proc: transport 2 has no board address, not started\n"},
        {"channel 0 without a TX MTU",
         [](ecpri_driver_st &d) { d.block_node.channel[0].tx_channel.mtu_size = 0; }, -22,
         "ecpri_run_proc: channel 0 has an MTU of 0, not started\n"},
        {"channel 1 given values but no links",
         [&](ecpri_driver_st &d) {
             ecpri_test::aim_driver_channels_at(d, pair, 2);
             channel_st &ch = d.block_node.channel[1];
             ch.ecpri_driver = nullptr;
             ch.rx_channel.crntchan = nullptr;
             ch.tx_channel.crntchan = nullptr;
             ch.channel_index = 0;
         },
         0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rt::DriverUnderTest drv(pair);
        c.configure(*drv.get());
        std::string refusal;
        int rc = 0;
        {
            OutputCapture err(2);
            OutputCapture out;
            rc = ecpri_run_proc(drv.get(), "");
            refusal = err.take();
        }
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(refusal, c.refusal);
        if (c.rc != 0) {
            EXPECT_EQ(shipped::running_threads(), threads);
            EXPECT_TRUE(port_free(pair.host, boardsim::kRtcPort));
            continue;
        }
        EXPECT_EQ(shipped::running_threads(), threads + kWorkersOfOneChannel + 1);
        // Channel 1 is its object's: its requests reach its core and are answered.
        board.core(1).poke(0x214, 0x99);
        channel_st *ch = drv.channel(1);
        EXPECT_EQ(ch->ecpri_driver, drv.get());
        EXPECT_EQ(ch->channel_index, 1);
        rtc_reg_st r{};
        r.dstid = ch->tx_channel.next_dst_id;
        r.addr = 0x214;
        EXPECT_TRUE(ecpri_test::eventually([&] {
            const rtc_reg_st got = rtc_master_reg_read(ch, &r);
            return got.status == 0 && got.data == 0x99u;
        }));
        drv.stop();
        close(drv->ctr_xports.sockfd);  // left open by the stop
        EXPECT_EQ(shipped::running_threads(), threads);
    }
}

TEST(LifecycleChannels, QueueDepthsOfAChannelWithoutAnMtuAreRefused) {
    Object drv = allocated_object(true);
    fill_defaults(drv.get());
    channel_st &ch = drv->block_node.channel[0];
    struct Case {
        const char *name;
        uint16_t rx_mtu, tx_mtu;
    };
    for (const Case &c : {Case{"RX", 0, 8192}, Case{"TX", 8192, 0}}) {
        SCOPED_TRACE(c.name);
        ch.rx_channel.mtu_size = c.rx_mtu;
        ch.tx_channel.mtu_size = c.tx_mtu;
        OutputCapture out;
        EXPECT_EQ(update_max_qunum(&ch), -22);
        EXPECT_EQ(out.take(),
                  "update_max_qunum: channel 0 has an MTU of 0, queue depths left as they are\n");
        EXPECT_EQ(ch.rx_channel.max_qunum, 244);
        EXPECT_EQ(ch.tx_channel.max_qunum, 488);
    }
}

// Descriptor 0 of the host is some socket of its own; a zero-filled object given the defaults
// holds 0 in its Etherbone descriptor field, but its transport was never opened.
TEST(LifecycleEtherbone, ATransportThatWasNeverOpenedTouchesNoDescriptor) {
    const ecpri_test::LoopbackPair pair = ecpri_test::loopback_pair_for_test(kArea);
    Object drv = allocated_object(true);
    fill_defaults(drv.get());
    ecpri_test::HostSocketAtZero host(pair, 40000);
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(drv->ctr_xports.sockfd, 0);
    OutputCapture out;
    EXPECT_EQ(mboardaxil_readl(&drv->ctr_xports, boardsim::kRegScratch), 0xFFFFFFFFu);
    mboardaxil_writel(&drv->ctr_xports, boardsim::kRegScratch, 1);
    const std::string refusal =
        "ctr_xports not opened: no socket or board address, no access made \n";
    EXPECT_EQ(out.take(), refusal + refusal);
    EXPECT_TRUE(host.datagram_kept());
}

}  // namespace
