// Etherbone of driver objects that follow one another in one process, and replies that are not
// in the form the board answers a read with.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>

#include "board_rig.h"
#include "stdout_capture.h"
#include "udp_socket.h"

namespace {

constexpr uint8_t kArea = 89;
constexpr uint32_t kFailed = 0xFFFFFFFF;
constexpr int kReads = 5;

int good_reads(xports_st &x, uint32_t expected) {
    int good = 0;
    for (int k = 0; k < kReads; ++k) {
        good += etherbone_readl(&x, boardsim::kRegScratch) == expected ? 1 : 0;
    }
    return good;
}

// A new object set up on the host's Etherbone address while an earlier, stopped one still holds
// its socket open: the new one takes that socket up, so every reply reaches both of them.
TEST(EtherboneObjects, ANewObjectBesideAStoppedOneReadsEveryReply) {
    const ecpri_test::LoopbackPair pair = ecpri_test::loopback_pair(kArea, 1);
    boardsim::Board board(rt::board_config(pair));
    board.bus().poke(boardsim::kRegScratch, 0x1234);
    rt::DriverUnderTest first(pair);
    first.start();
    EXPECT_EQ(good_reads(first->ctr_xports, 0x1234), kReads);
    first.stop();

    rt::DriverUnderTest second(pair);
    second.start();
    EXPECT_EQ(second->ctr_xports.sockfd, first->ctr_xports.sockfd);
    EXPECT_EQ(good_reads(second->ctr_xports, 0x1234), kReads);
    etherbone_writel(&second->ctr_xports, boardsim::kRegScratch, 0x5678);
    second.stop();
    // The Etherbone socket outlives both stops.
    EXPECT_EQ(good_reads(first->ctr_xports, 0x5678), kReads);
    EXPECT_EQ(good_reads(second->ctr_xports, 0x5678), kReads);
}

// The board's side, answering each read in the read form (write count 0, the read's sequence
// number as the return address): such a packet carries no register value.
TEST(EtherboneObjects, AReplyInTheReadFormFailsTheRead) {
    const ecpri_test::LoopbackPair pair = ecpri_test::loopback_pair(kArea, 2);
    boardsim::UdpSocket board(boardsim::make_addr(pair.board, boardsim::kEtherbonePort), 1 << 16);
    std::thread answer([&] {
        for (int k = 0; k < 2; ++k) {
            std::array<uint8_t, 20> req{};
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            if (recvfrom(board.fd(), req.data(), req.size(), 0, reinterpret_cast<sockaddr *>(&from),
                         &len) != 20) {
                return;
            }
            std::array<uint8_t, 20> reply = {0x4E, 0x6F, 0x10, 0x44, 0, 0, 0, 0, 0x00, 0x0F, 0, 1};
            std::copy(req.begin() + 12, req.begin() + 16, reply.begin() + 12);  // sequence
            reply[19] = 0x42;
            board.send_to(from, reply.data(), reply.size());
        }
    });
    xports_st x{};
    const sockaddr_in me = boardsim::make_addr(pair.host, boardsim::kEtherbonePort);
    x.sockfd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(bind(x.sockfd, reinterpret_cast<const sockaddr *>(&me), sizeof(me)), 0);
    x.si_other = boardsim::make_addr(pair.board, boardsim::kEtherbonePort);
    x.si_other_addr_size = sizeof(x.si_other);
    for (const ecpri_etbseq_t seq : {ecpri_etbseq_t{0}, ecpri_etbseq_t{7}}) {
        SCOPED_TRACE(seq);
        x.etbseqnumber = seq;
        ecpri_test::OutputCapture out;
        EXPECT_EQ(etherbone_readl(&x, boardsim::kRegScratch), kFailed);
        EXPECT_NE(out.take().find("wrong etb packet form"), std::string::npos);
    }
    answer.join();
    close(x.sockfd);
}

}  // namespace
