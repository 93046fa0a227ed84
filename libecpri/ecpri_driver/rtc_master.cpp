// Real-time-control master: a caller's register access on a channel's board core, the
// channel's send worker that hands requests to the write worker, and the acknowledgement
// worker that places each acknowledgement in its channel's one-slot mailbox.
#include <errno.h>
#include <stdio.h>

#include "ecpri_driver.h"
#include "ecpri_worker_state.h"
#include "queue_handoff.h"
#include "ecpri_trnpif/driver_clock.h"
#include "worker_lock.h"

namespace {

constexpr uint8_t kRevision1 = 8;
// A timed request is 8 bytes longer because it carries the time stamp.
constexpr uint16_t kPayloadUntimed = 20;
constexpr uint16_t kPayloadTimed = 28;
constexpr long kAckWaitNs = 10 * 1000 * 1000;
constexpr long kStaleAckWaitNs = 1000;

constexpr uint8_t kStatusAcknowledged = 0;
// These two codes are set on the host. NoResult means that nothing was sent, or that the wait
// ended through a stop or a wait error; NoAck means that the deadline passed. An acknowledgement's
// own status is passed on unchanged.
constexpr uint8_t kStatusNoResult = 1;
constexpr uint8_t kStatusNoAck = 6;

// The result of an access that sent nothing.
rtc_reg_st refused(const rtc_reg_st &send) {
    rtc_reg_st r{};
    r.status = kStatusNoResult;
    r.addr = send.addr;
    r.data = send.data;
    return r;
}

// Fills the header and record of one single-word request. Address, data and time come from the
// caller, the remaining control fields from the channel's master settings.
ecpri_pkt_t build_request(channel_st &ch, const rtc_reg_st &send, uint8_t opcode) {
    // Only a `with_time` of exactly 1 makes the request timed; with other values the caller's time
    // stamp is ignored and sent as 0.
    const bool timed = send.with_time == 1;
    ecpri_pkt_t pkt{};
    pkt.ec_cmnh.rev_res = kRevision1;
    pkt.ec_cmnh.c_ack = 0;
    pkt.ec_cmnh.pkt_type = ECPRI_PKT_RTC;
    pkt.ec_cmnh.time_stamp = timed ? 1 : 0;
    pkt.ec_cmnh.payload_length = timed ? kPayloadTimed : kPayloadUntimed;

    rtc_master_st &m = ch.rtc_master;
    pkt_rtc_t &r = pkt.pkt_rtc;
    r.dstid = send.dstid;
    r.srcid = ch.crnt_src_id;
    r.time_stamp = timed ? send.time_stamp : 0;
    // This number ties the request to its acknowledgement: await_ack accepts only a packet that
    // carries it.
    r.seqnum = m.seq_num++;
    r.noop = m.noop;
    r.rtc_type = m.rtc_type;
    r.ack_plc = m.ack_plc;
    r.lcknm = m.lcknm;
    r.reserve = m.reserve;
    r.addr = send.addr;
    r.data_word = send.data;
    r.status = 0;
    r.ndata = 1;
    r.opcode = opcode;
    return pkt;
}

rtc_reg_st result_of(const ecpri_pkt_t &ack) {
    rtc_reg_st r{};
    r.with_time = ack.ec_cmnh.time_stamp;
    // An untimed acknowledgement carries no time value: its record field is not meaningful.
    r.time_stamp = ack.ec_cmnh.time_stamp ? ack.pkt_rtc.time_stamp : 0;
    r.dstid = ack.pkt_rtc.dstid;
    r.addr = ack.pkt_rtc.addr;
    r.data = ack.pkt_rtc.data_word;
    r.status = ack.pkt_rtc.status;
    return r;
}

// Unlike refused(), this leaves address and data at zero, so a caller must look at the status
// before it uses the data.
rtc_reg_st failed(uint8_t status) {
    rtc_reg_st r{};
    r.status = status;
    return r;
}

void report_no_ack(uint16_t seqnum, const rtc_reg_st &send) {
    const timespec now = ecpri::realtime_now();
    printf(
        " ETIMEDOUT sec[%ld] nsec[%ld] no rtcack_queue recived waited for seqnum 0h%x dstid "
        "0h%x addr 0h%x data 0h%x \n",
        static_cast<long>(now.tv_sec), now.tv_nsec, static_cast<unsigned>(seqnum),
        static_cast<unsigned>(send.dstid), send.addr, send.data);
}

// Waits in the channel's mailbox for the acknowledgement carrying `seqnum`, at most 10 ms.
rtc_reg_st await_ack(const ecpri_driver_st &drv, Queue_ecpkt *mailbox, uint16_t seqnum,
                     const rtc_reg_st &send) {
    // Fixed once, before the loop, so that wake-ups for other callers' acknowledgements do not
    // lengthen the wait.
    const timespec deadline = ecpri::realtime_after_ns(kAckWaitNs);
    ecpri::HeldLock lock(mailbox);
    // The mailbox is examined before the first wait, because the acknowledgement may have been
    // placed before this thread got the mutex; its signal would then be gone.
    for (;;) {
        // An acknowledgement with another sequence number is left where it is.
        if (mailbox->front != nullptr && mailbox->front->key.pkt_rtc.seqnum == seqnum) {
            const ecpri_pkt_t ack = ecpri::pop_front(mailbox);
            // Tells place_in_mailbox, which may be waiting on this condition, that the slot is
            // free.
            pthread_cond_signal(&mailbox->lessq_cond);
            return result_of(ack);
        }
        const int rc = lock.wait_until(mailbox->moreq_cond, deadline);
        // Tested before the wait's result, so a stop is reported as NoResult even when the
        // deadline has passed as well.
        if (!ecpri::driver_running(drv)) {
            return failed(kStatusNoResult);
        }
        if (rc == ETIMEDOUT) {
            report_no_ack(seqnum, send);
            return failed(kStatusNoAck);
        }
        // Another wait error would probably come back at once on each turn, so it ends the loop
        // instead of letting it spin.
        if (rc != 0) {
            return failed(kStatusNoResult);
        }
    }
}

rtc_reg_st run_access(channel_st *driver_channel_ptnr, rtc_reg_st *reg_send, uint8_t opcode) {
    // Left unset here because rtc_master_reg fills it on both of its paths, refused or sent.
    rtc_reg_st result;
    rtc_master_reg(driver_channel_ptnr, reg_send, &result, opcode);
    return result;
}

void report_stale_ack(const ecpri_pkt_t &stale) {
    const ec_cmnh_t &h = stale.ec_cmnh;
    const pkt_rtc_t &r = stale.pkt_rtc;
    puts("ETIMEDOUT deQueue_ecpkt  rtc_master  rtcack_queue ");
    printf(
        "dequeue packet type%u,ts%u,pl%u,dstid:%x,srcid:%x,tsv:%x,seqn%u,nop%u,rtctype%u,"
        "ackplc%u,lcknm%u,res%u,addr:%x,status%u,ndata%u,opc%u,dw:%x \n",
        unsigned{h.pkt_type}, unsigned{h.time_stamp}, unsigned{h.payload_length}, unsigned{r.dstid},
        unsigned{r.srcid}, unsigned{h.time_stamp}, unsigned{r.seqnum}, unsigned{r.noop},
        unsigned{r.rtc_type}, unsigned{r.ack_plc}, unsigned{r.lcknm}, r.reserve, r.addr,
        unsigned{r.status}, unsigned{r.ndata}, unsigned{r.opcode}, r.data_word);
}

// Places an acknowledgement in a channel's one-slot mailbox. An acknowledgement still there
// gets a microsecond at a time to be taken; one that is not taken is stale and displaced.
// False when the driver stops meanwhile.
bool place_in_mailbox(const ecpri_driver_st &drv, Queue_ecpkt *mailbox, const ecpri_pkt_t &ack) {
    ecpri::HeldLock lock(mailbox);
    // Each turn waits against a new deadline of 1000 ns. An acknowledgement can be left over when
    // its caller gave up after 10 ms, since other callers do not take a foreign sequence number.
    while (mailbox->front != nullptr) {
        const int rc =
            lock.wait_until(mailbox->lessq_cond, ecpri::realtime_after_ns(kStaleAckWaitNs));
        if (!ecpri::driver_running(drv)) {
            return false;
        }
        // The front is tested again because a caller may have taken the packet while this thread
        // was getting the mutex back after the timeout.
        if (rc == ETIMEDOUT && mailbox->front != nullptr) {
            report_stale_ack(mailbox->front->key);
            deQueue_ecpkt(mailbox);
            if (mailbox->front != nullptr) {
                pthread_cond_broadcast(&mailbox->moreq_cond);
            }
        }
    }
    // Needed for a mailbox that was empty from the start: the loop, with its own test of the flag,
    // was then never entered.
    if (!ecpri::driver_running(drv)) {
        return false;
    }
    enQueue_ecpkt(mailbox, ack);
    // Wakes all waiters, because several callers can wait on one mailbox for different sequence
    // numbers and a single signal might reach the wrong one.
    pthread_cond_broadcast(&mailbox->moreq_cond);
    return true;
}

}  // namespace

extern "C" {

// Blocks its caller until the answer or a failure is there. The request goes through the channel's
// send worker to the write worker; the answer comes from the read worker through
// rtc_master_rworker into the mailbox. The channel's driver pointer must be set, as it is followed
// before the checks.
void rtc_master_reg(channel_st *driver_channel_ptnr, rtc_reg_st *reg_send, rtc_reg_st *reg_recv,
                    uint8_t opcode) {
    channel_st *indexed = ecpri::indexed_channel(*driver_channel_ptnr);
    ecpri_driver_st &drv = *driver_channel_ptnr->ecpri_driver;
    // Before the start and after the stop the channel has no queues to go through.
    if (indexed == nullptr || !ecpri::driver_running(drv)) {
        *reg_recv = refused(*reg_send);
        return;
    }
    // Queues and sequence number are taken from the driver's own record for this index, which need
    // not be the object the caller passed.
    channel_st &ch = *indexed;
    const ecpri_pkt_t request = build_request(ch, *reg_send, opcode);
    ecpri::post_packet(ch.rtc_master.rtcreq_queue, request);
    *reg_recv = await_ack(drv, ch.rtc_master.rtcack_queue, request.pkt_rtc.seqnum, *reg_send);
}

// The three entry points differ only in the opcode; a read sends the caller's data word too.
rtc_reg_st rtc_master_reg_read(channel_st *driver_channel_ptnr, rtc_reg_st *reg_send) {
    return run_access(driver_channel_ptnr, reg_send, ECPRI_RTC_OP_READ);
}

rtc_reg_st rtc_master_reg_write(channel_st *driver_channel_ptnr, rtc_reg_st *reg_send) {
    return run_access(driver_channel_ptnr, reg_send, ECPRI_RTC_OP_WRITE);
}

rtc_reg_st rtc_master_reg_write_read(channel_st *driver_channel_ptnr, rtc_reg_st *reg_send) {
    return run_access(driver_channel_ptnr, reg_send, ECPRI_RTC_OP_WRITE_READ);
}

void *rtc_master_sworker(void *arg) {
    auto &ch = *static_cast<channel_st *>(arg);
    ecpri_driver_st &drv = *ch.ecpri_driver;
    thread_configure("rtc_master_sworker chn[%d]", ch.channel_index);
    // Push and pop are macros that open and close one block, so the code between them must leave
    // the loop with break and not return from the function.
    pthread_cleanup_push(exiting_rtc_master_sworker, arg);
    ecpri_pkt_t request;
    while (ecpri::take_packet(ch.rtc_master.rtcreq_queue, drv, &request)) {
        ecpri::post_packet(drv.block_node.wr_worker.wrwk_all_queue, request);
        if (!ecpri::driver_running(drv)) {
            break;
        }
    }
    pthread_cleanup_pop(0);
    return nullptr;
}

// One worker serves the mailboxes of all channels, so time spent on a stale acknowledgement in one
// of them also delays the others.
void *rtc_master_rworker(void *arg) {
    auto &drv = *static_cast<ecpri_driver_st *>(arg);
    thread_configure("rtc_master_rworker");
    pthread_cleanup_push(exiting_rtc_master_rworker, arg);
    ecpri_pkt_t ack;
    while (ecpri::take_packet(drv.block_node.rd_worker.rdwk_rtcack_queue, drv, &ack)) {
        const int i = ecpri::channel_of(drv, ack.pkt_rtc.dstid);
        if (i < 0) {
            // An acknowledgement whose id matches no configured channel is dropped.
            continue;
        }
        // False comes back only after a stop, so the worker ends here.
        if (!place_in_mailbox(drv, drv.block_node.channel[i].rtc_master.rtcack_queue, ack)) {
            break;
        }
    }
    pthread_cleanup_pop(0);
    return nullptr;
}

// Runs when the thread is cancelled, not on a normal end, where the pop with 0 removes it
// unexecuted. It gives back a queue mutex the thread may still hold, on which other threads would
// otherwise block.
void exiting_rtc_master_sworker(void *) {
    ecpri::release_held_lock();
}

void exiting_rtc_master_rworker(void *) {
    ecpri::release_held_lock();
}

}  // extern "C"
