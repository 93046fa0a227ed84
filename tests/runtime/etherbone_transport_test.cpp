// Etherbone register reads and writes against the simulated board: values, the sequence
// counter, the board's faulty replies, late replies, foreign datagrams and a failing socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "board_rig.h"
#include "stdout_capture.h"

namespace {

using boardsim::FaultKind;
using boardsim::FaultSpec;
using boardsim::Stream;
using ecpri_test::count_of;

constexpr uint8_t kArea = 43;
// A failed read has no other sign than this value, so the tests store other values in the
// registers they read and check the printed text as well.
constexpr uint32_t kFailed = 0xFFFFFFFF;

// Fixes the area for this file, so a test picks only an index; each test uses its own.
struct EtherboneRig : rt::EtherboneRig {
    explicit EtherboneRig(uint8_t index) : rt::EtherboneRig(kArea, index) {}
};

TEST(EtherboneTransport, ReadsAndWritesReachTheBoardsRegisters) {
    EtherboneRig rig(1);
    // Starting at 1000, the three reads below bring the counter to 1003 and the two writes add
    // nothing.
    rig.x().etbseqnumber = 1000;
    rig.board().bus().poke(0x02002040, 0x12345678);  // a plain register (TIME_NOW runs)
    EXPECT_EQ(mboardaxil_readl(&rig.x(), 0x02002040), 0x12345678u);
    mboardaxil_writel(&rig.x(), 0x02000090, 0xCAFEF00D);
    etherbone_writel(&rig.x(), 0x4, 0x55AA);
    EXPECT_EQ(etherbone_readl(&rig.x(), 0x02000090), 0xCAFEF00Du);
    EXPECT_EQ(etherbone_readl(&rig.x(), 0x4), 0x55AAu);
    // Writes leave the sequence counter alone; every read advances it.
    EXPECT_EQ(rig.x().etbseqnumber, 1003);

    const auto log = rig.board().bus().access_log();
    // The log keeps the order of the calls: read, write, write, read, read. Entries 0 and 1 are
    // therefore the first read and the write of 0xCAFEF00D.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_FALSE(log[0].write);
    EXPECT_TRUE(log[1].write);
    EXPECT_EQ(log[1].addr, 0x02000090u);
    EXPECT_EQ(log[1].value, 0xCAFEF00Du);
}

TEST(EtherboneTransport, SequenceNumberWrapsFromFFFFToZero) {
    EtherboneRig rig(2);
    // The last 16-bit value: the first read goes out with 0xFFFF and must still match its own
    // reply, although the counter has become 0 by the time it returns.
    rig.x().etbseqnumber = 0xFFFF;
    rig.board().bus().poke(0x10, 1);
    EXPECT_EQ(etherbone_readl(&rig.x(), 0x10), 1u);
    EXPECT_EQ(rig.x().etbseqnumber, 0);
    EXPECT_EQ(etherbone_readl(&rig.x(), 0x10), 1u);
    EXPECT_EQ(rig.x().etbseqnumber, 1);
}

// Runs one read per row on a shared rig, so a datagram left behind by one row would show up as
// extra text in the next.
TEST(EtherboneTransport, FaultyRepliesFailTheRead) {
    struct Case {
        const char *what;
        FaultSpec fault;
        uint32_t result;
        std::string printed;
    };
    // The number after the kind depends on the kind: a length in bytes, a magic value or a delay
    // in milliseconds. The wrong magic is printed in decimal, so 0x4E6E appears as 20078. A short
    // reply gives two messages, one from the receive and one from the size check.
    const Case cases[] = {
        {"no reply", {FaultKind::Drop}, kFailed, "etherbone_readl timeout \n"},
        {"19-byte reply",
         {FaultKind::Short, 19},
         kFailed,
         "ctr_xports recvfrom wrong size_return 19 \nwrong etb packet size recived 19 \n"},
        {"counts call for 24 bytes",
         {FaultKind::OverClaim},
         kFailed,
         "wrong etb packet size recived 24 \n"},
        {"wrong magic",
         {FaultKind::WrongMagic, 0x4E6E},
         kFailed,
         "wrong etb magic nubmer 20078 \n"},
        {"24-byte reply is read as its first 20 bytes", {FaultKind::Long, 24}, 0x600DF00D, ""},
        {"reply after 50 ms", {FaultKind::Delay, 50}, 0x600DF00D, ""},
        // Only the board's own address and port are accepted; the read waits on and ends.
        {"reply from another source",
         {FaultKind::ForeignSource},
         kFailed,
         "etherbone_readl timeout \n"},
    };
    EtherboneRig rig(3);
    rig.board().bus().poke(0x20, 0x600DF00D);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fault set without a count stays in force, so the previous row's must go before the
        // next is set.
        rig.board().faults().clear_all();
        rig.board().faults().set(Stream::EtherboneReply, c.fault);
        ecpri_test::OutputCapture out;
        EXPECT_EQ(etherbone_readl(&rig.x(), 0x20), c.result);
        EXPECT_EQ(out.take(), c.printed);
    }
    // The counter advanced once per read, whatever the outcome.
    EXPECT_EQ(rig.x().etbseqnumber, 7);
}

TEST(EtherboneTransport, LateReplyIsDiscardedAndLaterReadsStayInStep) {
    EtherboneRig rig(4);
    // The three reads go out as 40, 41 and 42, which is why the message below names 40.
    rig.x().etbseqnumber = 40;
    rig.board().bus().poke(0x30, 0xA);
    rig.board().bus().poke(0x34, 0xB);
    rig.board().bus().poke(0x38, 0xC);
    // 150 ms is longer than the read waits, and the final 1 limits the delay to this one reply, so
    // the later reads are answered normally.
    rig.board().faults().set(Stream::EtherboneReply, {FaultKind::Delay, 150, 1});
    ecpri_test::OutputCapture out;
    EXPECT_EQ(etherbone_readl(&rig.x(), 0x30), kFailed);
    EXPECT_EQ(out.take(), "etherbone_readl timeout \n");
    // The reply to read 40 arrives first: reported, dropped, and this read takes its own.
    ASSERT_TRUE(rt::eventually([&] { return wait_for_recv_ready(rig.x().sockfd, 0); }));
    EXPECT_EQ(etherbone_readl(&rig.x(), 0x34), 0xBu);
    EXPECT_EQ(out.take(), "wrong seqnumber from etb 40 \n");
    // A silent third read shows that just one stale reply was queued and that the numbers match
    // again.
    EXPECT_EQ(etherbone_readl(&rig.x(), 0x38), 0xCu);
    EXPECT_EQ(out.take(), "");
}

TEST(EtherboneTransport, DuplicateRepliesDoNotDesynchroniseTheTransport) {
    EtherboneRig rig(5);
    rig.x().etbseqnumber = 7;
    // Each register holds a different value, so accepting a stale copy would show: the read for k
    // = 1 would return 0x100 instead of 0x101.
    for (uint32_t k = 0; k < 4; ++k) {
        rig.board().bus().poke(0x40 + 4 * k, 0x100 + k);
    }
    rig.board().faults().set(Stream::EtherboneReply, {FaultKind::Duplicate, 1});
    ecpri_test::OutputCapture out;
    for (uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(etherbone_readl(&rig.x(), 0x40 + 4 * k), 0x100 + k);
    }
    // Each read but the first found the previous read's copy before its own reply.
    EXPECT_EQ(count_of(out.take(), "wrong seqnumber from etb "), 3);
}

TEST(EtherboneTransport, FloodOfForeignDatagramsCannotExtendTheWait) {
    EtherboneRig rig(6);
    // With the board's reply dropped, the stranger's datagrams are all that can arrive, and the
    // read can end only by its own time limit.
    rig.board().faults().set(Stream::EtherboneReply, {FaultKind::Drop});
    // A stranger keeps sending to the host's Etherbone port while the read waits.
    const int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    std::atomic<bool> read_done{false};
    std::atomic<bool> flooded_to_the_end{false};
    std::thread flood([&] {
        const uint8_t junk[20] = {0x4E, 0x6F};
        // Limits the flood to five seconds, so that a read which restarts its wait on every
        // datagram still ends and is told apart by the flag.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!read_done) {
            if (std::chrono::steady_clock::now() > end) {
                flooded_to_the_end = true;
                return;
            }
            sendto(stranger, junk, sizeof(junk), 0,
                   reinterpret_cast<const sockaddr *>(&rig.x().si_me), sizeof(rig.x().si_me));
            // A pause of 200 microseconds is far shorter than the read's wait, so datagrams keep
            // arriving throughout it.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ecpri_test::OutputCapture out;
    const uint32_t v = etherbone_readl(&rig.x(), 0x44);
    // Must be set before the join, or the thread would go on sending until its five seconds are
    // over. The socket is closed only after the join because the thread still sends on it.
    read_done = true;
    flood.join();
    close(stranger);
    EXPECT_EQ(v, kFailed);
    EXPECT_FALSE(flooded_to_the_end) << "the read waited as long as the flood lasted";
    EXPECT_EQ(out.take(), "etherbone_readl timeout \n");
}

TEST(EtherboneTransport, SocketThatFailsEndsTheReadAtOnce) {
    EtherboneRig rig(7);
    const int fd = rig.x().sockfd;
    ecpri_test::OutputCapture out;
    // A descriptor that is not open (above any this process may have): poll reports it invalid.
    rig.x().sockfd = 1 << 20;
    // The read runs on its own thread so that the test can put a limit on it and report a read
    // that does not come back.
    auto read = std::async(std::launch::async, [&] { return etherbone_readl(&rig.x(), 0x4); });
    const bool ended = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const std::string printed = out.take();
    // Restored before the assertion can leave the test, because the future's destructor waits for
    // the read to return.
    rig.x().sockfd = fd;
    ASSERT_TRUE(ended) << "the read loops on the failed socket";
    EXPECT_EQ(read.get(), kFailed);
    EXPECT_NE(printed.find("etherbone_readl poll failed"), std::string::npos) << printed;
}

TEST(EtherboneTransport, WriteThatCannotBeSentIsReported) {
    EtherboneRig rig(8);
    const uint16_t port = rig.x().si_other.sin_port;
    rig.x().si_other.sin_port = 0;  // no datagram can go to port 0
    ecpri_test::OutputCapture out;
    etherbone_writel(&rig.x(), 0x4, 1);
    EXPECT_EQ(out.take(), "ctr_xports sendto wrong size_return -1 \n");
    rig.x().si_other.sin_port = port;
}

}  // namespace
