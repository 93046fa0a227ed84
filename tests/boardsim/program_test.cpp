// The rru_boardsim program: its command line, and runs that end by time and by signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "child_process.h"
#include "host_peer.h"
#include "loopback.h"
#include "program_options.h"

using namespace boardsim;
using namespace boardsim_test;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t kArea = 37;

TEST(BoardProgramOptions, ValuesReachTheBoardSettings) {
    // The line layout hides the pairs: --rx and --rx-untimed are flags without a value, and
    // 61.44e6 belongs to --rx-fps. The list starts at the first argument, without a program name.
    const auto o = parse_options({"--host",      "127.37.1.1",
                                  "--board",     "127.37.1.2",
                                  "--channels",  "3",
                                  "--iq-ports",  "7000,7002",
                                  "--rx",        "--rx-fps",
                                  "61.44e6",     "--rx-untimed",
                                  "--tx-policy", "playout",
                                  "--fault",     "etherbone:delay:150",
                                  "--fault",     "rx-iq:drop:0:2:1",
                                  "--run-time",  "1.5",
                                  "--buffer",    "0x100000"});
    EXPECT_EQ(o.board.host_addr, "127.37.1.1");
    EXPECT_EQ(o.board.board_addr, "127.37.1.2");
    EXPECT_EQ(o.board.channels, 3u);
    EXPECT_EQ(o.board.iq_ports, (std::vector<uint16_t>{7000, 7002}));
    // Numbers may be given in hex, as the buffer size here.
    EXPECT_EQ(o.board.socket_buffer_bytes, 0x100000);
    EXPECT_TRUE(o.rx);
    EXPECT_DOUBLE_EQ(o.rx_config.frames_per_second, 61.44e6);
    EXPECT_FALSE(o.rx_config.timed);
    EXPECT_EQ(o.tx.policy, ResponsePolicy::Playout);
    // --fault may be repeated and the order is kept. The fields after stream and kind are
    // parameter, count and skip, so "rx-iq:drop:0:2:1" lets one packet pass and then drops two.
    ASSERT_EQ(o.faults.size(), 2u);
    EXPECT_EQ(o.faults[0].first, Stream::EtherboneReply);
    EXPECT_EQ(o.faults[0].second.kind, FaultKind::Delay);
    EXPECT_EQ(o.faults[0].second.param, 150u);
    EXPECT_EQ(o.faults[1].second.count, 2u);
    EXPECT_EQ(o.faults[1].second.skip, 1u);
    EXPECT_DOUBLE_EQ(o.run_time, 1.5);
}

TEST(BoardProgramOptions, BadCommandLinesNameTheirFault) {
    struct Case {
        std::vector<std::string> args;
        const char *names;
    };
    const Case cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--channels"}, "--channels: 1 required"},
        {{"--channels", "1.5"}, "--channels"},
        {{"--rx-fps", "nan"}, "--rx-fps"},
        {{"--channels", "17"}, "--channels"},
        {{"--rtc-port", "70000"}, "--rtc-port"},
        {{"--rtc-port", "-1"}, "--rtc-port"},
        {{"--run-time", "soon"}, "--run-time"},
        {{"--fault", "etherbone"}, "STREAM:KIND"},
        {{"--fault", "tx:drop"}, "unknown stream \"tx\""},
        {{"--fault", "etherbone:vanish"}, "unknown fault \"vanish\""},
        {{"--tx-policy", "lazy"}, "unknown TX policy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        try {
            parse_options(c.args);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
    }
}

// Uses EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns a
// value. A failed start is reported, and the pid still goes back to the caller.
pid_t spawn(const std::vector<std::string> &args) {
    const pid_t pid = ecpri_test::spawn_program(RRU_BOARDSIM_PATH, args);
    EXPECT_GT(pid, 0);
    return pid;
}

using ecpri_test::wait_exit;

// An Etherbone read of the scratch register once the program answers.
bool answers(const HostPeer &eb, const std::string &board) {
    // Datagrams sent before the program has bound its port are lost, so each attempt sends the
    // request again and waits 20 ms, for up to five seconds in all.
    return eventually(
        [&] {
            eb.send(board, 1234, hex("4E 6F 10 44 00000000 00 0F 00 01 00000001 00000004"));
            return eb.recv(milliseconds(20)).has_value();
        },
        milliseconds(5000));
}

TEST(BoardProgram, EndsAfterItsRunTime) {
    const auto p = ecpri_test::loopback_pair(kArea, 1);
    HostPeer eb(p.host, 1234);
    // The program has to start and answer within this half second, and then end by itself with
    // status 0.
    const pid_t pid = spawn({"--host", p.host, "--board", p.board, "--run-time", "0.5"});
    EXPECT_TRUE(answers(eb, p.board));
    EXPECT_EQ(wait_exit(pid), 0);
}

TEST(BoardProgram, EndsCleanlyOnSignals) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // The signal number doubles as the address index. On Linux SIGTERM is 15 and SIGINT is 2,
        // which keeps both clear of the pairs 1 and 3 used by the other tests here.
        const auto p = ecpri_test::loopback_pair(kArea, static_cast<uint8_t>(sig));
        HostPeer eb(p.host, 1234);
        // Streaming at a high rate, so the signal arrives while the program is busy and not just
        // idle.
        const pid_t pid = spawn({"--host", p.host, "--board", p.board, "--rx", "--rx-fps", "1e6"});
        // The signal must wait until the program is serving: one that arrives before any handler
        // is in place would end the process by default action, not with status 0.
        ASSERT_TRUE(answers(eb, p.board));
        kill(pid, sig);
        EXPECT_EQ(wait_exit(pid), 0);
    }
}

TEST(BoardProgram, RefusesWhatItCannotRun) {
    const auto p = ecpri_test::loopback_pair(kArea, 3);
    EXPECT_EQ(wait_exit(spawn({"--rtc-port", "x"})), 2);  // the command line
    // Zero channels passes the command line parser and is refused when the board is set up, hence
    // status 1 and not 2. The bad address and the zero frames per packet below end the same way.
    EXPECT_EQ(wait_exit(spawn({"--host", p.host, "--board", p.board, "--channels", "0"})), 1);
    EXPECT_EQ(wait_exit(spawn({"--host", p.host, "--board", "300.1.1.1"})), 1);
    EXPECT_EQ(wait_exit(spawn(
                  {"--host", p.host, "--board", p.board, "--rx", "--rx-frames-per-packet", "0"})),
              1);
}

}  // namespace
