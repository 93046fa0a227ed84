// The SDR call library's build: the Etherbone read's 32-bit sequence counter that runs over the
// whole return address with a mismatch message naming both numbers, and the read worker's
// report of a long gap between two receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include "board_rig.h"
#include "stdout_capture.h"

#include <string>
#include <thread>
#include <vector>

namespace {

using boardsim::FaultKind;
using boardsim::Stream;

constexpr uint8_t kArea = 45;
constexpr uint16_t kRtcPort = 6000;

static_assert(sizeof(ecpri_etbseq_t) == 4, "built against the SDR call library's units");

TEST(SdrtarvoBuild, EtherboneSequenceNumberRunsPast16Bits) {
    rt::Rig rig(kArea, 1, false);
    {
        ecpri_test::OutputCapture quiet;
        ecpri_transport_init(rig.drv().get(), "");
    }
    xports_st &x = rig.drv()->ctr_xports;
    rig.board().bus().poke(0x8, 0x88);

    x.etbseqnumber = 0xFFFF;
    EXPECT_EQ(etherbone_readl(&x, 0x8), 0x88u);  // echo 0x0000FFFF
    EXPECT_EQ(x.etbseqnumber, 0x10000u);
    EXPECT_EQ(etherbone_readl(&x, 0x8), 0x88u);  // echo 0x00010000: no 16-bit wrap
    EXPECT_EQ(x.etbseqnumber, 0x10001u);

    x.etbseqnumber = 0xFFFFFFFF;
    EXPECT_EQ(etherbone_readl(&x, 0x8), 0x88u);
    EXPECT_EQ(x.etbseqnumber, 0u);

    rig.board().faults().set(Stream::EtherboneReply, {FaultKind::WrongSequence, 1, 1});
    x.etbseqnumber = 65537;
    ecpri_test::OutputCapture out;
    EXPECT_EQ(etherbone_readl(&x, 0x8), 0xFFFFFFFFu);
    EXPECT_EQ(out.take(),
              "wrong seqnumber from etb recv65538 expc65537 \netherbone_readl timeout \n");

    for (int k = 0; k < 2; ++k) {
        close(rig.drv()->src_xports[k].sockfd);
    }
    close(x.sockfd);
}

TEST(SdrtarvoBuild, ReadWorkerReportsALongGapBetweenReceives) {
    rt::Rig rig(kArea, 2, false);
    ecpri_test::OutputCapture out;
    rig.drv().start();
    // Two acknowledgements for nobody, well apart: the second receive reports the gap.
    const std::vector<uint8_t> ack = {0x11, 0x02, 0x00, 0x14, 0x12, 0x34, 0xBA, 0xD0,
                                      0x00, 0x01, 0x01, 0x00, 0,    0,    0,    0,
                                      0x00, 0x01, 0x40, 0x12, 0,    0,    0,    0};
    rig.board().send_raw(kRtcPort, ack);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rig.board().send_raw(kRtcPort, ack);
    std::string printed;
    const bool reported = rt::eventually([&] {
        printed += out.take();
        return printed.find("] recv_length[1] wr_num[0]\n") != std::string::npos;
    });
    out.take();
    EXPECT_TRUE(reported) << printed;
    // The stream transports have no receive time-out here: the stop ends the waiting worker.
    rig.drv().stop();
}

}  // namespace
