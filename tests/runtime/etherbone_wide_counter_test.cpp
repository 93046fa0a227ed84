// The SDR call library's build of the Etherbone read: a 32-bit sequence counter that runs
// over the whole return address, and a mismatch message naming both numbers.
#include <gtest/gtest.h>
#include <unistd.h>

#include "board_rig.h"
#include "stdout_capture.h"

namespace {

using boardsim::FaultKind;
using boardsim::Stream;

constexpr uint8_t kArea = 45;

static_assert(sizeof(ecpri_etbseq_t) == 4, "built against the SDR call library's units");

TEST(EtherboneWideCounter, SequenceNumberRunsPast16Bits) {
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

}  // namespace
