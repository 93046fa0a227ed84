// The packet reader on a transport opened by the set-up, fed by a plain UDP peer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "driver_fixture.h"
#include "ecpri_trnpif/ecpri_packet.h"
#include "stdout_capture.h"

// Sends raw UDP datagrams from a loopback peer to an opened transport and checks what
// read_buffer_packet makes of them: records, return codes and receive buffers. Every test first
// calls open with an index of its own; board_sends then queues datagrams and read drains them into
// the slots. The transport's buf_rds array is shared state between the reader and the test: an
// accepted IQ record keeps the buffer its datagram arrived in, and the test frees it. A count of
// one takes a different form of the reader, which reports an idle socket as 0 and not as an error
// code.
extern "C" int packet_header_nothing_code(void);

namespace {

using ft::Bytes;
using ft::hex;

constexpr uint8_t kArea = 22;

const char kRtcRequest[] =
    "10 02 00 14 AC E0 BA D0 00 05 01 00 00 00 00 00 00 01 40 11 00 00 00 02"
    " 00 00 00 00 00 00 00 00";
// These 20 bytes begin with 0x20 where the accepted datagrams have 0x10 or 0x11, and that makes
// the reader reject them.
const char kWrongHeader[] = "20 02 00 14 AC E0 BA D0 00 05 01 00 00 00 00 00 00 01 40 11";
const char kFcResponse[] = "10 40 00 0C AC E0 BA D0 00 07 00 03 00 00 10 00";
const char kIq[] = "10 00 00 0C AC E0 00 00 01 02 03 04 05 06 07 08";
const char kFcAck[] =
    "11 40 00 14 AC E0 BA D0 01 02 00 00 AC E0 00 01 00 00 00 04 00 00 80 00"
    " 00 00 00 00 00 00 00 00";

// A driver object with its transports open on the test's loopback pair and the board's
// side of transport 0 as a plain socket.
class Reader : public testing::Test {
  protected:
    // The address pair comes first because both the driver defaults and the peer's socket take
    // their addresses from it. The expected sequence number lives outside the fixture, so it is
    // reset here to keep one test's count from reaching the next.
    void open(uint8_t index) {
        pair_ = ecpri_test::loopback_pair(kArea, index);
        obj_.defaults_on(pair_);
        ecpri_test::OutputCapture quiet;
        obj_.open_transports();
        board_ = std::make_unique<ft::UdpPeer>(pair_.board, 6000);
        readbufff07v_expected_seqnum = 0;
    }
    void board_sends(const Bytes &datagram) {
        board_->send_to(obj_->src_xports[0].si_me, datagram);
    }
    int32_t read(uint8_t n, uint8_t *filled) {
        xports_st &x = obj_->src_xports[0];
        return read_buffer_packet(&x, x.ecpri_pkt_recv_ptnr, n, filled, x.buf_rds);
    }
    ecpri_pkt_t &slot(int i) { return obj_->src_xports[0].ecpri_pkt_recv[i]; }

    ecpri_test::LoopbackPair pair_;
    ft::DriverObject obj_;
    std::unique_ptr<ft::UdpPeer> board_;
};

TEST_F(Reader, BatchFillsOneSlotPerAcceptedDatagramInArrivalOrder) {
    open(1);
    // Six datagrams give four records: the wrong header and the empty datagram each use up a
    // receive buffer but no slot, so slots 0 to 3 hold datagrams 0, 2, 3 and 5.
    for (const char *d : {kRtcRequest, kWrongHeader, kFcResponse, kIq, "", kFcAck}) {
        board_sends(hex(d));
    }
    unsigned char *before[ECPRI_RECV_BATCH];
    std::copy(std::begin(obj_->src_xports[0].buf_rds), std::end(obj_->src_xports[0].buf_rds),
              before);
    uint8_t filled = 0xFF;
    ecpri_test::OutputCapture out;
    EXPECT_EQ(read(64, &filled), 4);
    EXPECT_EQ(filled, 4);
    // The first 20 is the datagram's length in decimal; 20 2 0 14 are its first four bytes in hex
    // without leading zeros.
    EXPECT_NE(out.take().find("wrong packet recived in ethernet recv-len 20 20 2 0 14"),
              std::string::npos);

    EXPECT_EQ(slot(0).ec_cmnh.pkt_type, ECPRI_PKT_RTC);
    EXPECT_EQ(slot(0).pkt_rtc.data_word, 2u);
    EXPECT_EQ(slot(1).ec_cmnh.pkt_type, ECPRI_PKT_FC);
    EXPECT_EQ(slot(1).ec_cmnh.c_ack, 0);
    EXPECT_EQ(slot(1).pkt_fc.byt_cnt, 0x1000u);
    EXPECT_EQ(slot(2).ec_cmnh.pkt_type, ECPRI_PKT_IQ);
    EXPECT_EQ(slot(3).ec_cmnh.pkt_type, ECPRI_PKT_FC);
    EXPECT_EQ(slot(3).ec_cmnh.c_ack, 1);

    // The IQ record took the buffer its datagram (the fourth) arrived in; a fresh one replaced
    // it. Every other buffer stays where it was.
    unsigned char **bufs = obj_->src_xports[0].buf_rds;
    EXPECT_EQ(slot(2).pkt_iq.buf_data, before[3]);
    EXPECT_EQ(slot(2).pkt_iq.data_length, 8);
    EXPECT_EQ(slot(2).pkt_iq.buf_data[slot(2).pkt_iq.buf_offset], 0x01);
    ASSERT_NE(bufs[3], nullptr);
    EXPECT_NE(bufs[3], before[3]);
    for (int k = 0; k < ECPRI_RECV_BATCH; ++k) {
        if (k != 3) {
            EXPECT_EQ(bufs[k], before[k]) << k;
        }
    }
    free(slot(2).pkt_iq.buf_data);
}

TEST_F(Reader, BatchTakesNoMoreThanAskedAndLeavesTheRestQueued) {
    open(2);
    for (int i = 0; i < 3; ++i) {
        board_sends(hex(kRtcRequest));
    }
    uint8_t filled = 0;
    // Two of the three are taken, so the next read finds exactly one left in the socket.
    EXPECT_EQ(read(2, &filled), 2);
    EXPECT_EQ(read(64, &filled), 1);
    EXPECT_EQ(filled, 1);
}

TEST_F(Reader, IdleBatchEndsWithNothingAfterTheReceiveTimeOut) {
    open(3);
    uint8_t filled = 0xFF;
    ecpri_test::OutputCapture out;
    // The batch form returns an error code here, yet it still overwrites filled with zero.
    EXPECT_EQ(read(64, &filled), ECPRI_PKT_ERR_NOTHING);
    EXPECT_EQ(filled, 0);
    EXPECT_EQ(packet_header_nothing_code(), -19);  // the same code seen from C
}

TEST_F(Reader, SingleFormTakesOneDatagramAndItsSender) {
    open(4);
    uint8_t filled = 0xFF;
    EXPECT_EQ(read(1, &filled), 0);  // nothing waiting
    EXPECT_EQ(filled, 0);

    unsigned char *first = obj_->src_xports[0].buf_rds[0];
    // Cleared so that the port compared below can only come from the receive itself.
    obj_->src_xports[0].si_other.sin_port = 0;
    board_sends(hex(kIq));
    board_sends(hex(kRtcRequest));
    EXPECT_EQ(read(1, &filled), 1);
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(slot(0).ec_cmnh.pkt_type, ECPRI_PKT_IQ);
    EXPECT_EQ(slot(0).pkt_iq.buf_data, first);
    EXPECT_NE(obj_->src_xports[0].buf_rds[0], first);
    EXPECT_EQ(obj_->src_xports[0].si_other.sin_addr.s_addr, board_->address().sin_addr.s_addr);
    EXPECT_EQ(obj_->src_xports[0].si_other.sin_port, board_->address().sin_port);
    free(first);

    EXPECT_EQ(read(1, &filled), 1);  // the second datagram, one at a time
    EXPECT_EQ(slot(0).ec_cmnh.pkt_type, ECPRI_PKT_RTC);

    board_sends(hex(kWrongHeader));
    ecpri_test::OutputCapture out;
    EXPECT_EQ(read(1, &filled), 0);
    EXPECT_EQ(filled, 0);
}

TEST_F(Reader, UnusableDescriptorEndsTheReceiveInsteadOfRepeatingIt) {
    open(5);
    const int fd = obj_->src_xports[0].sockfd;
    obj_->src_xports[0].sockfd = -1;
    uint8_t filled = 0xFF;
    ecpri_test::OutputCapture err(2);
    EXPECT_EQ(read(64, &filled), ECPRI_PKT_ERR_NOTHING);
    // One message shows that the failed call was not retried. The text is taken before the single
    // read, whose output is therefore not counted.
    EXPECT_EQ(ecpri_test::count_of(err.take(), "recvmmsg() error : Bad file descriptor\n"), 1);
    EXPECT_EQ(read(1, &filled), 0);
    EXPECT_EQ(filled, 0);
    obj_->src_xports[0].sockfd = fd;
}

}  // namespace
