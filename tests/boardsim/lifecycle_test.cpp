// Starting and stopping the board in-process: nothing left behind, clear errors.
#include <dirent.h>
#include <gtest/gtest.h>

#include <thread>

#include "board_fixture.h"

using namespace boardsim;
using namespace boardsim_test;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t kArea = 36;

// Skips "." and "..". For /proc/self/fd the count includes the descriptor opendir() itself holds;
// that adds one to each snapshot and cancels out in comparisons.
size_t entries(const char *dir) {
    size_t n = 0;
    DIR *d = opendir(dir);
    while (const dirent *e = readdir(d)) {
        n += e->d_name[0] != '.';
    }
    closedir(d);
    return n;
}

// The member initialisers do the counting, so declaring an object of this type takes a snapshot at
// that point.
struct ProcessCounts {
    size_t fds = entries("/proc/self/fd");
    size_t threads = entries("/proc/self/task");
};

// Works every part of a board once, so that each of its threads has run.
void exercise(Board &board, const HostPeer &eb, const HostPeer &iq) {
    const auto &c = board.config();
    // A read of one register; its reply shows that the Etherbone side is serving.
    eb.send(c.board_addr, c.etherbone_port,
            hex("4E 6F 10 44 00000000 00 0F 00 01 00000001 00000004"));
    EXPECT_TRUE(eb.recv());
    RxSourceConfig rx;
    // 4,088 frames arrive as four packets, 1022 frames in each.
    rx.total_frames = 1022 * 4;
    board.rx_source(0).start(rx);
    EXPECT_EQ(iq.recv_all(milliseconds(50)).size(), 4u);
    // Ten seconds is far longer than the test runs, so the report is sure to be pending when the
    // board stops.
    board.faults().set(Stream::ErrorReport, {.kind = FaultKind::Delay, .param = 10000});
    board.reports().send_tx(0, 1);  // still waiting in the delay line at the stop
    RxSourceConfig endless;
    // No total is set, so this run has no end of its own and the stop has to interrupt it.
    endless.frames_per_second = 1e6;
    board.rx_source(0).start(endless);  // still running at the stop
}

// Sanitizer runtimes start a helper thread of their own at the first thread creation: let
// that happen before anything is counted.
void settle_runtime() {
    std::thread([] {}).join();
}

TEST(BoardLifecycle, StopLeavesNoSocketOrThread) {
    settle_runtime();
    const auto c = board_config(kArea, 1);
    HostPeer eb(c.host_addr, 1234);
    HostPeer iq(c.host_addr, 6004);
    HostPeer rtc(c.host_addr, 6000);
    // The first round leaves the shutdown to the destructor, the second calls stop() before it.
    // Both must give back the same resources.
    for (const bool explicit_stop : {false, true}) {
        SCOPED_TRACE(explicit_stop);
        // Taken after the peers are open, so their sockets appear on both sides of the comparison.
        const ProcessCounts before;
        {
            Board board(c);
            // The constructor alone already starts threads; without this check the later
            // equalities could hold for a board that never ran any.
            EXPECT_GT(entries("/proc/self/task"), before.threads);
            exercise(board, eb, iq);
            if (explicit_stop) {
                board.stop();
                board.stop();  // idempotent
                // Taken while the board object still exists, so it shows that stop() itself
                // releases everything and does not leave it to the destructor.
                const ProcessCounts stopped;
                EXPECT_EQ(stopped.fds, before.fds);
                EXPECT_EQ(stopped.threads, before.threads);
                // Calls after the stop are harmless.
                board.reports().send_tx(0, 1);
                board.rx_source(0).start({});
                EXPECT_FALSE(board.rx_source(0).stats().running);
            }
        }
        const ProcessCounts after;
        EXPECT_EQ(after.fds, before.fds);
        EXPECT_EQ(after.threads, before.threads);
        // Empties the queues for the next round: leftover packets of the endless run would spoil
        // its count of exactly four.
        rtc.recv_all(milliseconds(20));
        iq.recv_all(milliseconds(20));
    }
}

TEST(BoardLifecycle, SecondBoardOnTheSameAddressFailsCleanly) {
    settle_runtime();
    const auto c = board_config(kArea, 2);
    Board first(c);
    // Counted with the first board already up, so any difference afterwards comes from the failed
    // second one, including sockets it opened before the bind that failed.
    const ProcessCounts before;
    try {
        Board second(c);
        ADD_FAILURE() << "second board bound the same ports";
    } catch (const BoardError &e) {
        // The message must name the address and port in conflict, so a user can tell what is
        // occupied.
        EXPECT_NE(std::string(e.what()).find(c.board_addr + ":6000"), std::string::npos)
            << e.what();
    }
    const ProcessCounts after;
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(after.threads, before.threads);
}

TEST(BoardLifecycle, BadConfigurationsAreRefused) {
    struct Case {
        const char *name;
        // Breaks a single setting of an otherwise valid configuration, so the refusal can be put
        // down to that setting.
        std::function<void(BoardConfig &)> tweak;
    };
    const Case cases[] = {
        {"no channel", [](BoardConfig &c) { c.channels = 0; }},
        {"17 channels", [](BoardConfig &c) { c.channels = 17; }},
        {"bad host address", [](BoardConfig &c) { c.host_addr = "127.0.0"; }},
        {"bad board address", [](BoardConfig &c) { c.board_addr = "board"; }},
        {"no IQ port", [](BoardConfig &c) { c.iq_ports.clear(); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto c = board_config(kArea, 3);
        k.tweak(c);
        EXPECT_THROW(Board b(c), BoardError);
    }
}

TEST(BoardLifecycle, ChannelPortsAndIds) {
    BoardFixture f(kArea, 4, [](BoardConfig &c) {
        c.channels = 3;
        // Two ports for three channels, to show how the missing one is filled in.
        c.iq_ports = {6004, 6010};
    });
    EXPECT_EQ(f.board.iq_port(0), 6004);
    EXPECT_EQ(f.board.iq_port(1), 6010);
    EXPECT_EQ(f.board.iq_port(2), 6011);  // continues after the last one given
    // Ids are a base plus the channel number: channel 2 has 0xACE0 + 2 and 0xBAD0 + 2.
    EXPECT_EQ(f.board.host_id(2), 0xACE2);
    EXPECT_EQ(f.board.core_id(2), 0xBAD2);
    // With three channels the valid indexes are 0 to 2, so 3 is the first one refused.
    EXPECT_THROW(f.board.tx_sink(3), std::out_of_range);
    EXPECT_THROW(f.board.rx_source(3), std::out_of_range);
    const auto sizes = f.board.buffer_sizes();
    // The requested size is fixed, but what the system grants varies, so the granted sizes are
    // only checked to be above zero.
    EXPECT_EQ(sizes.requested, 4 << 20);
    EXPECT_GT(sizes.send, 0);
    EXPECT_GT(sizes.receive, 0);
    // Raw datagrams leave from the named board port.
    f.board.send_raw(6011, {1, 2, 3}, 6000);
    sockaddr_in from{};
    EXPECT_EQ(f.rtc.recv(milliseconds(2000), &from), (Bytes{1, 2, 3}));
    EXPECT_EQ(port_of(from), 6011);
    // A port the board has not bound cannot be a source, so this throws instead of sending from
    // another one.
    EXPECT_THROW(f.board.send_raw(7777, {1}), std::out_of_range);
}

}  // namespace
