// Real-time-control master against the simulated board: accesses and their results, the
// board's status, missing and late acknowledgements, sequence-number wrap and a stop during a
// wait.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "board_rig.h"
#include "stdout_capture.h"

namespace {

using boardsim::FaultKind;
using boardsim::Stream;
using ecpri_test::count_of;

constexpr uint8_t kArea = 41;
constexpr uint16_t kCore = 0xBAD0;
constexpr uint16_t kHost = 0xACE0;

// Starts from a zeroed structure, so status, flags and handler are 0 unless the call under test
// fills them. By default the request is untimed and addressed to core 0's id.
rtc_reg_st request(uint32_t addr, uint32_t data, uint8_t with_time = 0, uint64_t time = 0) {
    rtc_reg_st r{};
    r.dstid = kCore;
    r.addr = addr;
    r.data = data;
    r.with_time = with_time;
    r.time_stamp = time;
    return r;
}

// Checks the result of an access that ended without an acknowledgement. The status is left to the
// caller, since it tells a time-out (6) from a stop (1).
void expect_no_result_fields(const rtc_reg_st &r) {
    EXPECT_EQ(r.dstid, 0);
    EXPECT_EQ(r.addr, 0u);
    EXPECT_EQ(r.data, 0u);
    EXPECT_EQ(r.time_stamp, 0u);
    EXPECT_EQ(r.with_time, 0);
}

// Runs each access function against a register with a known value, then compares three views of
// it: the returned result, the core's register and the core's log of the request.
TEST(RtcMaster, AccessesCarryTheirOpcodeAndReturnTheAcknowledgement) {
    rt::Rig rig(kArea, 1);
    boardsim::ChannelCore &core = rig.board().core(0);
    using Call = rtc_reg_st (*)(channel_st *, rtc_reg_st *);
    struct Case {
        const char *what;
        Call call;
        uint8_t opcode;
        uint32_t addr, stored, sent;
        uint8_t with_time;
        uint64_t time;
        uint32_t answered;    // data of the result
        uint32_t afterwards;  // the core's register after the access
        bool timed;           // how the request went out
    };
    // Stored and sent values differ in every row, which shows where an answer came from. The plain
    // read sends 0x99 but must return the stored 0x1234 and leave it in place, while the write
    // returns 0xCAFE and leaves that behind.
    const Case cases[] = {
        {"read", rtc_master_reg_read, 2, 0x214, 0x1234, 0x99, 0, 0, 0x1234, 0x1234, false},
        {"write", rtc_master_reg_write, 1, 0x218, 0x0, 0xCAFE, 0, 0, 0xCAFE, 0xCAFE, false},
        {"write-read", rtc_master_reg_write_read, 3, 0x4C, 0x5, 0x80002000, 0, 0, 0x80002000,
         0x80002000, false},
        {"timed read", rtc_master_reg_read, 2, 0x220, 0x77, 0, 1, 0x123456789ABull, 0x77, 0x77,
         true},
        // A with_time other than 1 sends the request untimed, with time 0.
        {"with_time 2", rtc_master_reg_read, 2, 0x22C, 0x42, 0, 2, 0xFFFF, 0x42, 0x42, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        core.poke(c.addr, c.stored);
        // Drops the previous row's access, so that the log holds exactly one entry after the call.
        core.clear_log();
        rtc_reg_st send = request(c.addr, c.sent, c.with_time, c.time);
        const rtc_reg_st r = c.call(rig.channel(), &send);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.addr, c.addr);
        EXPECT_EQ(r.data, c.answered);
        EXPECT_EQ(r.dstid, kHost);  // the acknowledgement's destination: the host's id
        EXPECT_EQ(r.with_time, c.timed ? 1 : 0);
        // The time comes back only for a timed request: the row with with_time 2 passes 0xFFFF and
        // gets 0.
        EXPECT_EQ(r.time_stamp, c.timed ? c.time : 0);
        EXPECT_EQ(r.flags, 0u);
        EXPECT_EQ(r.rtc_handler, nullptr);
        EXPECT_EQ(core.peek(c.addr), c.afterwards);

        const auto log = core.access_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].opcode, c.opcode);
        EXPECT_EQ(log[0].data, c.sent);  // the data word goes out with every opcode
        EXPECT_EQ(log[0].timed, c.timed);
        EXPECT_EQ(log[0].time, c.timed ? c.time : 0);
        EXPECT_EQ(log[0].ack_plc, 0);
    }
}

TEST(RtcMaster, BoardStatusIsPassedToTheCaller) {
    rt::Rig rig(kArea, 2);
    rig.board().core(0).poke(0x214, 0xABC);
    // A non-zero status from the board does not empty the result: address and data are still those
    // of the acknowledgement, unlike after a time-out.
    rig.board().core(0).set_ack_status(3);
    rtc_reg_st send = request(0x214, 0);
    const rtc_reg_st r = rtc_master_reg_read(rig.channel(), &send);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.addr, 0x214u);
    EXPECT_EQ(r.data, 0xABCu);
}

TEST(RtcMaster, NoAcknowledgementEndsWithStatus6After10ms) {
    rt::Rig rig(kArea, 3);
    rig.board().faults().set(Stream::RtcAck, {FaultKind::Drop});
    // Gives the request a recognisable number, printed in hexadecimal as 0h2a in the message
    // checked below.
    rig.channel()->rtc_master.seq_num = 0x2A;
    rtc_reg_st send = request(0x218, 0x55);
    ecpri_test::OutputCapture out;
    const auto t0 = std::chrono::steady_clock::now();
    const rtc_reg_st r = rtc_master_reg_write(rig.channel(), &send);
    const auto waited = std::chrono::steady_clock::now() - t0;
    const std::string printed = out.take();
    EXPECT_EQ(r.status, 6);
    expect_no_result_fields(r);
    // Only a lower bound is checked, since a busy machine may wake the caller later than 10 ms.
    EXPECT_GE(waited, std::chrono::milliseconds(10));
    // The seconds printed between the two pieces of text change from run to run, so the fixed
    // parts are searched for separately.
    EXPECT_NE(printed.find(" ETIMEDOUT sec["), std::string::npos) << printed;
    EXPECT_NE(printed.find("] no rtcack_queue recived waited for seqnum 0h2a dstid 0hbad0 addr "
                           "0h218 data 0h55 \n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(rig.board().core(0).access_log().size(), 1u);  // the request did go out
}

TEST(RtcMaster, ChannelOutOfRangeSendsNothing) {
    rt::Rig rig(kArea, 4);
    channel_st *ch = rig.channel(1);  // n_channels is 1
    // With one channel the only valid index is 0, so 1 is the first one out of range. Index and
    // driver are filled in by hand for the call to find them.
    ch->channel_index = 1;
    ch->ecpri_driver = rig.drv().get();
    rtc_reg_st send = request(0x214, 0x77);
    send.dstid = 0xBAD1;
    const rtc_reg_st r = rtc_master_reg_read(ch, &send);
    EXPECT_EQ(r.status, 1);
    // The refused request gives its address and data back, but dstid and time are 0; a stopped or
    // timed-out access returns all of these as 0.
    EXPECT_EQ(r.addr, 0x214u);
    EXPECT_EQ(r.data, 0x77u);
    EXPECT_EQ(r.dstid, 0);
    EXPECT_EQ(r.time_stamp, 0u);
    EXPECT_EQ(rig.board().endpoint_stats().rtc_datagrams, 0u);
}

TEST(RtcMaster, SequenceNumberWrapsAndEachAccessMatchesItsOwnAcknowledgement) {
    rt::Rig rig(kArea, 5);
    boardsim::ChannelCore &core = rig.board().core(0);
    core.poke(0x10, 0x1111);
    core.poke(0x14, 0x2222);
    // The two accesses go out as 65535 and 0, and the counter ends at 1. Different register values
    // show that neither read took the other's acknowledgement.
    rig.channel()->rtc_master.seq_num = 65535;
    rtc_reg_st first = request(0x10, 0);
    rtc_reg_st second = request(0x14, 0);
    EXPECT_EQ(rtc_master_reg_read(rig.channel(), &first).data, 0x1111u);
    EXPECT_EQ(rtc_master_reg_read(rig.channel(), &second).data, 0x2222u);
    const auto log = core.access_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].seqnum, 65535);
    EXPECT_EQ(log[1].seqnum, 0);
    EXPECT_EQ(rig.channel()->rtc_master.seq_num, 1);
}

// Number of acknowledgements waiting in the channel's mailbox.
uint32_t mailbox_count(channel_st *ch) {
    Queue_ecpkt *q = ch->rtc_master.rtcack_queue;
    // The count is read under the queue's mutex, because another thread puts acknowledgements in
    // while the test polls.
    pthread_mutex_lock(&q->queue_mutex);
    const uint32_t n = q->n_pkt_inq;
    pthread_mutex_unlock(&q->queue_mutex);
    return n;
}

TEST(RtcMaster, LateAcknowledgementIsDisplacedByTheNextOne) {
    rt::Rig rig(kArea, 6);
    rig.board().core(0).poke(0x30, 0x3030);
    // The first acknowledgement comes long after its caller has given up.
    rig.board().faults().set(Stream::RtcAck, {FaultKind::Delay, 40, 1});
    // The late acknowledgement carries number 7, which identifies it as seqn7 in the packet dump
    // checked below.
    rig.channel()->rtc_master.seq_num = 7;
    ecpri_test::OutputCapture out;
    rtc_reg_st late = request(0x30, 0);
    EXPECT_EQ(rtc_master_reg_read(rig.channel(), &late).status, 6);
    // The next access must start with the old acknowledgement already in the mailbox, otherwise
    // nothing would have to be displaced. The delay of 40 ms outlasts the 10 ms wait, so it
    // arrives with no caller waiting.
    ASSERT_TRUE(rt::eventually([&] { return mailbox_count(rig.channel()) == 1; }));
    // Discards the first access's time-out message, so that only the second access's output is
    // examined.
    out.take();

    rtc_reg_st next = request(0x30, 0);
    const rtc_reg_st r = rtc_master_reg_read(rig.channel(), &next);
    const std::string printed = out.take();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.data, 0x3030u);
    EXPECT_EQ(count_of(printed, "ETIMEDOUT deQueue_ecpkt  rtc_master  rtcack_queue \n"), 1)
        << printed;
    EXPECT_NE(printed.find("dequeue packet type2,ts0,pl20,dstid:ace0,srcid:bad0,tsv:0,seqn7,nop0,"
                           "rtctype1,ackplc0,lcknm0,res0,addr:30,status0,ndata1,opc2,dw:3030 \n"),
              std::string::npos)
        << printed;
    // An empty mailbox shows that the old acknowledgement was removed and the new one taken by its
    // own caller.
    EXPECT_EQ(mailbox_count(rig.channel()), 0u);
}

TEST(RtcMaster, StopDuringAWaitEndsTheAccessWithStatus1) {
    rt::Rig rig(kArea, 7);
    // Without an acknowledgement the access would end after 10 ms with status 6, so status 1 below
    // can come only from the stop.
    rig.board().faults().set(Stream::RtcAck, {FaultKind::Drop});
    rtc_reg_st send = request(0x214, 0);
    channel_st *ch = rig.channel();
    // The access blocks its caller, so it runs on a second thread while this one issues the stop.
    // The request is captured by reference and must outlive the call, which the get() below
    // ensures.
    auto access = std::async(std::launch::async, [&] { return rtc_master_reg_read(ch, &send); });
    // Stop as soon as the board has seen the request: the caller is waiting then.
    ASSERT_TRUE(rt::eventually([&] { return !rig.board().core(0).access_log().empty(); }));
    ecpri_stop_proc(rig.drv().get());
    const rtc_reg_st r = access.get();
    EXPECT_EQ(r.status, 1);
    expect_no_result_fields(r);
}

}  // namespace
