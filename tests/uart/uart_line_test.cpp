// The simulated UART's far side and line: faults on the pipe as the tunnel sees them, the
// pseudo-terminal and socket far sides, and the line's byte time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "stdout_capture.h"
#include "tunnel_rig.h"

namespace {

using boardsim::UartConfig;
using boardsim::UartDirection;
using boardsim::UartFault;
using boardsim::UartFaultKind;
using uart_test::Bytes;
using uart_test::TunnelRig;

constexpr uint8_t kArea = 132;

UartConfig instant() {
    UartConfig c;
    c.instant = true;
    return c;
}

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// The result is cut to the bytes that came. A time-out without bytes and a negative error code
// both give an empty vector, so a caller can't tell them apart here.
Bytes read_all(RavarOVIState *s, uint32_t n, uint16_t timeout_ms) {
    Bytes buf(n);
    const int32_t got = ecuart_read(s, buf.data(), n, timeout_ms);
    buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return buf;
}

TEST(UartLineFaults, WhatTheHostReadsFromAFaultyPeer) {
    // The fault's fields are kind, argument, count and bytes to skip first. Drop skips two bytes
    // and loses '2'. Corrupt XORs with its argument, so '0' (0x30) with 0x20 becomes 0x10, while
    // an argument of 0 flips every bit, so '8' (0x38) becomes 0xC7. Garbage adds as many bytes as
    // its argument says, here two after the ten real ones.
    struct Case {
        const char *what;
        UartFault fault;
        size_t length;  // bytes the host then reads
        // Empty means that only the first ten bytes are compared, since the garbage values are not
        // fixed. The corrupt case splits its literal after "\x10" because a hex escape would
        // otherwise take in the digits that follow.
        std::string expect;
    } cases[] = {
        {"drop", {UartFaultKind::Drop, 0, 1, 2}, 9, "013456789"},
        {"corrupt",
         {UartFaultKind::Corrupt, 0x20, 1, 0},
         10,
         "\x10"
         "123456789"},
        {"corrupt all", {UartFaultKind::Corrupt, 0, 2, 8}, 10, std::string("01234567\xc7\xc6")},
        {"garbage", {UartFaultKind::Garbage, 2, 1, 9}, 12, ""},
    };
    for (const auto &c : cases) {
        TunnelRig rig(kArea, instant());
        rig.uart().set_fault(UartDirection::FromPeer, c.fault);
        rig.uart().from_peer(text("0123456789"));
        const Bytes got = read_all(rig.s(), static_cast<uint32_t>(c.length), 50);
        ASSERT_EQ(got.size(), c.length) << c.what;
        if (!c.expect.empty()) {
            EXPECT_EQ(got, text(c.expect)) << c.what;
        } else {
            EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), text("0123456789")) << c.what;
        }
        EXPECT_EQ(rig.uart().stats().faults_applied, c.fault.count) << c.what;
    }
}

TEST(UartLineFaults, AStallLongerThanTheReadTimeoutCutsTheReply) {
    TunnelRig rig(kArea, instant());
    // Four bytes pass before the stall. The first read's 200 ms end within it, so that read
    // returns only those four. The rest are held back, not lost, and the second read's longer
    // limit outlasts the stall.
    rig.uart().set_fault(UartDirection::FromPeer, {UartFaultKind::Stall, 0, 1, 4});
    rig.uart().from_peer(text("01234567"));
    EXPECT_EQ(read_all(rig.s(), 8, 200), text("0123"));
    EXPECT_EQ(read_all(rig.s(), 4, 2000), text("4567"));  // once the 600 ms have passed
}

TEST(UartLineFaults, FaultsOnTheWayToThePeer) {
    TunnelRig rig(kArea, instant());
    rig.uart().set_fault(UartDirection::ToPeer, {UartFaultKind::Drop, 0, 1, 0});
    rig.uart().set_fault(UartDirection::ToPeer, {UartFaultKind::Corrupt, 0x01, 1, 2});
    const Bytes data = text("abcdef");
    // The write still reports 6, because the faults act after the tunnel has handed the bytes
    // over. Only five reach the peer, hence the wait for 5. The corrupted byte is 'd' (0x64),
    // which becomes 'e' (0x65).
    EXPECT_EQ(ecuart_write(rig.s(), data.data(), 6, 10), 6);
    ASSERT_TRUE(rig.peer().wait_for(5));
    // The drop takes 'a'; the corrupt setting sees only the bytes left, skips 'b' and 'c'.
    EXPECT_EQ(rig.peer().bytes(), text("bceef"));
}

TEST(UartLine, ByteTimeIsTenBitsAtTheProgrammedBaud) {
    TunnelRig rig(kArea);
    EXPECT_EQ(rig.uart().byte_time().count(), 1041600);  // divider 10,416 at 100 MHz
    // 100 MHz / 868 is 115,207.4, cut to 115,207. One bit lasts 868 clocks of 10 ns, so ten bits
    // take 86,800 ns.
    rig.board().bus().write(boardsim::kRegUartCtrl, 868);
    EXPECT_EQ(rig.uart().baud(), 115207u);
    EXPECT_EQ(rig.uart().byte_time().count(), 86800);
    rig.board().bus().write(boardsim::kRegUartCtrl, 0x6D3A0);  // a divider beyond 16 bits
    EXPECT_EQ(rig.uart().stats().control_errors, 1u);
    rig.uart().set_instant(true);
    EXPECT_EQ(rig.uart().byte_time().count(), 0);
}

// Bytes both ways through a far side that is a descriptor of the test's own.
void exchange_through(TunnelRig &rig, int fd) {
    const Bytes ping = text("ping");
    ASSERT_EQ(write(fd, ping.data(), ping.size()), 4);
    EXPECT_EQ(read_all(rig.s(), 4, 2000), ping);
    const Bytes pong = text("pong!");
    EXPECT_EQ(ecuart_write(rig.s(), pong.data(), 5, 100), 5);
    Bytes got;
    // A stream may deliver the five bytes in pieces, so they are gathered until complete. The poll
    // limit turns a missing byte into a failure instead of a hang, and the check on n stops at end
    // of file or an error before buf + n is used.
    while (got.size() < 5) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        uint8_t buf[16];
        const ssize_t n = read(fd, buf, sizeof(buf));
        ASSERT_GT(n, 0);
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, pong);
}

TEST(UartFarSide, StreamSocketCarriesBytesBothWays) {
    TunnelRig rig(kArea, instant());
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    rig.uart().attach_fd(sv[0]);
    exchange_through(rig, sv[1]);
    close(sv[1]);
}

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/uart_pty_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    // The link must go first, as rmdir removes only an empty directory. If no link was made,
    // unlink just fails and the result is ignored.
    ~TempDir() {
        unlink((path_ + "/tty").c_str());
        rmdir(path_.c_str());
    }
    std::string tty() const { return path_ + "/tty"; }

  private:
    std::string path_;
};

TEST(UartFarSide, PseudoTerminalCarriesBytesBothWaysThroughItsLink) {
    // Declared before the rig so that it is destroyed after it: the directory is still there while
    // the rig shuts down.
    TempDir dir;
    TunnelRig rig(kArea, instant());
    const std::string slave = rig.uart().attach_pty(dir.tty());
    EXPECT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
    // Opening the link instead of the returned name proves that it leads to the terminal. O_NOCTTY
    // keeps the terminal from becoming the test process's controlling terminal.
    const int fd = open(dir.tty().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    exchange_through(rig, fd);
    close(fd);
}

TEST(UartFarSide, PseudoTerminalLinkNeverReplacesAFile) {
    TempDir dir;
    { std::ofstream(dir.tty()) << "keep"; }
    TunnelRig rig(kArea, instant());
    EXPECT_THROW(rig.uart().attach_pty(dir.tty()), boardsim::BoardError);
    std::string content;
    std::ifstream(dir.tty()) >> content;
    EXPECT_EQ(content, "keep");
}

}  // namespace
