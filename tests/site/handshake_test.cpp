// The connect of the Modbus context with its start-up handshake: each case in a network, PID
// and mount namespace of its own, with the simulated board, its UART and the site
// microcontroller on a loopback pair, and the radio-application fixture "RRU".
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "emu_modbus_rtu.h"
#include "eventually.h"
#include "handshake.h"
#include "isolated_run.h"
#include "loopback_addresses.h"
#include "modbus_rig.h"

using namespace std::chrono_literals;

extern char **environ;

namespace {

constexpr uint8_t kArea = 142;
const ecpri_test::LoopbackPair kPair = ecpri_test::loopback_pair(kArea, 1);

void spawn_rru(std::vector<std::string> args) {
    args.insert(args.begin(), "RRU");
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn(&pid, RRU_FIXTURE_PATH, nullptr, nullptr, argv.data(), environ);
}

// Waits until the handshake endpoint 127.10.10.10:1234 is bound in this network namespace.
bool handshake_endpoint_bound() {
    return ecpri_test::eventually(
        [] {
            std::ifstream udp("/proc/net/udp");
            const std::string table((std::istreambuf_iterator<char>(udp)),
                                    std::istreambuf_iterator<char>());
            return table.find("0A0A0A7F:04D2") != std::string::npos;
        },
        10s);
}

// Sends one handshake datagram from a socket of its own and reports whether an answer came.
std::optional<std::vector<uint8_t>> handshake_once(const std::vector<uint8_t> &request,
                                                   int wait_ms) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1234);
    inet_pton(AF_INET, "127.10.10.10", &to.sin_addr);
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    pollfd p{fd, POLLIN, 0};
    std::optional<std::vector<uint8_t>> answer;
    if (poll(&p, 1, wait_ms) > 0) {
        std::vector<uint8_t> buf(256);
        const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n >= 0) {
            buf.resize(static_cast<size_t>(n));
            answer = buf;
        }
    }
    close(fd);
    return answer;
}

// The site behind the board, the context connected, one register read through it.
int connect_and_read(const std::function<void()> &before, bool with_board = true) {
    std::unique_ptr<boardsim::Board> board;
    std::unique_ptr<boardsim::UartCore> uart;
    sitesim::SiteMcu mcu;
    if (with_board) {
        board = std::make_unique<boardsim::Board>(ecpri_test::board_config_for(kPair));
        uart = std::make_unique<boardsim::UartCore>(board->bus());
        mcu.attach(*uart);
    }
    mcu.script_sensor(100, {4321});
    emu_link_set_addresses(kPair.host.c_str(), kPair.board.c_str());
    modbus_t *ctx = emu_modbus_new_rtu("/dev/ttyUSB0", 9600, 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    before();
    const auto start = std::chrono::steady_clock::now();
    const int rc = emu_modbus_connect(ctx);
    const int err = errno;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    printf("connect %d after %lld ms: %s\n", rc, static_cast<long long>(ms),
           rc == 0 ? "ok" : modbus_strerror(err));
    if (rc == 0) {
        uint16_t v = 0;
        const int r = modbus_read_registers(ctx, 100, 1, &v);
        printf("read %d %u\n", r, v);
    }
    fflush(stdout);
    emu_modbus_free(ctx);
    mcu.detach();
    return rc == 0 ? 0 : 3;
}

// Lines of `text` in order (each must come after the one before).
::testing::AssertionResult in_order(const std::string &text, std::vector<std::string> lines) {
    size_t pos = 0;
    for (const auto &l : lines) {
        const size_t at = text.find(l, pos);
        if (at == std::string::npos) {
            return ::testing::AssertionFailure() << "missing in order: \"" << l << "\" in\n"
                                                 << text;
        }
        pos = at + l.size();
    }
    return ::testing::AssertionSuccess();
}

class Handshake : public testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!site_test::can_isolate(&why)) {
            GTEST_SKIP() << why;
        }
    }
};

}  // namespace

// No radio application: connect waits for the handshake. A first byte of 99 gets no answer;
// 100 gets the 64-byte buffer, request first, zeros after it.
TEST_F(Handshake, NoRadioApplicationWaitsForTheRequest) {
    const auto run = site_test::run_isolated(
        [] {
            std::thread rru([] {
                handshake_endpoint_bound();
                const auto none = handshake_once({99, 1, 2}, 300);
                printf("request 99: %s\n", none ? "answered" : "no answer");
                std::optional<std::vector<uint8_t>> echo;
                while (!echo) {
                    echo = handshake_once({100, 7, 8, 9}, 200);
                }
                std::vector<uint8_t> expected(64, 0);
                expected[0] = 100;
                expected[1] = 7;
                expected[2] = 8;
                expected[3] = 9;
                printf("request 100: echo %s\n", *echo == expected ? "of 64 bytes" : "wrong");
                fflush(stdout);
            });
            const int rc = connect_and_read([] {});
            rru.join();
            return rc;
        },
        30s);
    EXPECT_EQ(run.status, 0) << run.output;
    // The daemon's lines and the sender's are printed by two threads: each in its own order.
    EXPECT_TRUE(in_order(run.output, {"Wait for recv init request of RRU ...",
                                      "Wait for recv init request of RRU ...", "start EMU",
                                      "uart ctrs wrfree:", "connect 0", "read 1 4321"}));
    EXPECT_TRUE(in_order(run.output, {"request 99: no answer", "request 100: echo of 64 bytes"}));
}

// The radio application runs and the port is free: 2 s pause, no handshake.
TEST_F(Handshake, RadioApplicationRunningWithThePortFree) {
    const auto run = site_test::run_isolated(
        [] {
            return connect_and_read([] {
                spawn_rru({});
                std::this_thread::sleep_for(200ms);
            });
        },
        30s);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("Wait for recv init request"), std::string::npos) << run.output;
    EXPECT_TRUE(in_order(run.output, {"start EMU", "connect 0 after 2", "read 1 4321"}));
}

// The radio application holds the Etherbone port: handshake, then it lets go and the link
// binds.
TEST_F(Handshake, RadioApplicationHoldingThePortReleasesItAfterTheEcho) {
    const auto run = site_test::run_isolated(
        [] {
            return connect_and_read([] {
                spawn_rru({"--hold", kPair.host});
                std::this_thread::sleep_for(200ms);
            });
        },
        30s);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(in_order(run.output, {"Wait for recv init request of RRU ...", "RRU echo ok",
                                      "start EMU", "connect 0", "read 1 4321"}));
}

struct FatalCase {
    const char *name;
    std::function<void()> before;
    const char *line;
};

class HandshakeFailures : public testing::TestWithParam<FatalCase> {
  protected:
    void SetUp() override {
        std::string why;
        if (!site_test::can_isolate(&why)) {
            GTEST_SKIP() << why;
        }
    }
};

// Failures of the connect's own sockets end the process with status 1 after their line.
TEST_P(HandshakeFailures, EndTheProcessWithStatusOne) {
    const auto run =
        site_test::run_isolated([] { return connect_and_read(GetParam().before); }, 30s);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(GetParam().line), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("connect "), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Handshake, HandshakeFailures,
    testing::Values(FatalCase{"PortKeptAfterTheEcho",
                              [] {
                                  spawn_rru({"--hold", kPair.host, "--keep"});
                                  std::this_thread::sleep_for(200ms);
                              },
                              "bind failed: Address already in use"},
                    FatalCase{"HandshakeEndpointTaken",
                              [] {
                                  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
                                  sockaddr_in me{};
                                  me.sin_family = AF_INET;
                                  me.sin_port = htons(1234);
                                  inet_pton(AF_INET, "127.10.10.10", &me.sin_addr);
                                  bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof(me));
                              },
                              "EMU bind failed: Address already in use"}),
    [](const testing::TestParamInfo<FatalCase> &info) { return std::string(info.param.name); });

// No board behind the link: the connect fails with a time-out instead of hanging in the UART's
// set-up.
TEST_F(Handshake, UnreachableBoardFailsTheConnect) {
    const auto run = site_test::run_isolated(
        [] {
            return connect_and_read(
                [] {
                    spawn_rru({});
                    std::this_thread::sleep_for(200ms);
                },
                false);
        },
        30s);
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_TRUE(in_order(run.output, {"start EMU", "connect -1", "Connection timed out"}));
}

// The first line of "pidof RRU": its leading number, blanks before it skipped; anything else
// is no radio application.
TEST(PidofLine, LeadingNumber) {
    struct Case {
        const char *line;
        long pid;
    };
    const Case cases[] = {{"4242\n", 4242}, {"  17 23 99\n", 17}, {"\t8", 8}, {"", 0},
                          {"\n", 0},        {"RRU 12\n", 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(emu::leading_number(c.line), c.pid) << c.line;
    }
}
