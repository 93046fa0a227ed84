// Read and write workers against the simulated board: sorting by type and channel, the bound
// of the shared inbound queues, flow-control responses applied to the transmit credit, and
// the order in which queued packets go out.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "board_rig.h"
#include "ecpri_driver/ecpri_worker_state.h"
#include "stdout_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kArea = 44;
constexpr uint16_t kHost = 0xACE0;
constexpr uint16_t kCore = 0xBAD0;

void put16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void put32(Bytes &b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}

void pad16(Bytes &b) {
    while (b.size() % 16 != 0) {
        b.push_back(0);
    }
}

// An untimed real-time-control acknowledgement as the board sends it.
Bytes rtc_ack(uint16_t seq, uint16_t dstid) {
    Bytes b = {0x11, 0x02, 0x00, 0x14};
    put16(b, dstid);
    put16(b, kCore);
    put16(b, seq);
    b.insert(b.end(), {0x01, 0x00, 0, 0, 0, 0, 0x00, 0x01, 0x40, 0x12});
    put32(b, 0xD00D);
    pad16(b);
    return b;
}

// An untimed IQ packet with 16 sample bytes.
Bytes iq_packet(uint16_t pcid, uint16_t seqid) {
    Bytes b = {0x10, 0x00, 0x00, 0x14};
    put16(b, pcid);
    put16(b, seqid);
    for (int i = 0; i < 16; ++i) {
        b.push_back(static_cast<uint8_t>(seqid + i));
    }
    pad16(b);
    return b;
}

Bytes fc_ack(uint16_t seq) {
    Bytes b = {0x11, 0x40, 0x00, 0x14};
    put16(b, kHost);
    put16(b, kCore);
    put16(b, seq);
    b.insert(b.end(), {0, 0, 0xBA, 0xD0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 24});
    pad16(b);
    return b;
}

Bytes fc_response(uint16_t dstid, uint16_t seq, uint16_t pkt_cnt, uint32_t byt_cnt) {
    Bytes b = {0x10, 0x40, 0x00, 0x0C};
    put16(b, dstid);
    put16(b, kCore);
    put16(b, seq);
    put16(b, pkt_cnt);
    put32(b, byt_cnt);
    return b;
}

struct Snapshot {
    uint32_t count = 0;
    std::vector<ecpri_pkt_t> packets;
};

Snapshot snapshot(Queue_ecpkt *q) {
    Snapshot s;
    pthread_mutex_lock(&q->queue_mutex);
    s.count = q->n_pkt_inq;
    for (QNode_ecpkt *n = q->front; n != nullptr; n = n->next) {
        s.packets.push_back(n->key);
    }
    pthread_mutex_unlock(&q->queue_mutex);
    return s;
}

TEST(Workers, InboundQueueWithoutConsumerKeepsTheNewest65Packets) {
    rt::Rig rig(kArea, 1);
    Queue_ecpkt *q = rig.drv()->block_node.rd_worker.rdwk_fca_iq_queue[0];
    // Nobody takes from the queue while the optional receive worker is not started. An FC
    // acknowledgement first, then 69 IQ packets: the oldest five are pushed out, the
    // acknowledgement without a sample buffer to free.
    rig.board().send_raw(6000, fc_ack(3));
    for (uint16_t s = 1; s <= 69; ++s) {
        rig.board().send_raw(6000, iq_packet(kHost, s));
    }
    ASSERT_TRUE(rt::eventually([&] {
        const Snapshot now = snapshot(q);
        return !now.packets.empty() && now.packets.back().pkt_iq.seqid == 69;
    }));
    const Snapshot s = snapshot(q);
    EXPECT_EQ(s.count, 65u);
    ASSERT_EQ(s.packets.size(), 65u);
    for (size_t k = 0; k < s.packets.size(); ++k) {
        EXPECT_EQ(s.packets[k].ec_cmnh.pkt_type, ECPRI_PKT_IQ);
        EXPECT_EQ(s.packets[k].pkt_iq.seqid, 5 + k);
        EXPECT_EQ(s.packets[k].pkt_iq.data_length, 16);
    }
    EXPECT_EQ(s.packets[0].pkt_iq.buf_data[8], 5);  // the samples stay in the arrival buffer
    // The stop frees the sample buffers still queued (the leak checker would tell).
}

// A callback that holds the slave worker until the test lets it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
} gate;

void *stall_slave(void *, uint32_t, uint64_t) {
    std::unique_lock<std::mutex> lock(gate.m);
    gate.entered = true;
    gate.cv.notify_all();
    gate.cv.wait(lock, [] { return gate.open; });
    return nullptr;
}

TEST(Workers, RequestsPileUpTo65WhileTheirConsumerIsStalledAndTheOldestAreDropped) {
    rt::Rig rig(kArea, 2);
    rtc_reg_st stall{};
    stall.addr = 0xB27EC;
    stall.flags = 4;
    stall.rtc_handler = stall_slave;
    ASSERT_EQ(rtc_slave_add_dbreg(rig.channel(), stall), 0);
    boardsim::ErrorReporter &reports = rig.board().reports();
    boardsim::ReportRequest r;
    r.addr = 0xB27EC;
    reports.send(r);
    {
        std::unique_lock<std::mutex> lock(gate.m);
        ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(5), [] { return gate.entered; }));
    }
    std::vector<uint16_t> seqs;
    r.addr = 0x100;
    for (int k = 0; k < 70; ++k) {
        seqs.push_back(reports.send(r));
    }
    Queue_ecpkt *q = rig.drv()->block_node.rd_worker.rdwk_rtcreq_queue;
    ASSERT_TRUE(rt::eventually([&] {
        const Snapshot now = snapshot(q);
        return !now.packets.empty() && now.packets.back().pkt_rtc.seqnum == seqs.back();
    }));
    const Snapshot s = snapshot(q);
    EXPECT_EQ(s.count, 65u);
    ASSERT_EQ(s.packets.size(), 65u);
    EXPECT_EQ(s.packets.front().pkt_rtc.seqnum, seqs[5]);

    {
        std::lock_guard<std::mutex> lock(gate.m);
        gate.open = true;
    }
    gate.cv.notify_all();
    // The 65 kept requests and the stalled one are acknowledged, the five dropped are not.
    ASSERT_TRUE(reports.wait_acks(66, std::chrono::seconds(5)));
    for (int k = 0; k < 70; ++k) {
        EXPECT_EQ(reports.ack_for(seqs[k]).has_value(), k >= 5) << k;
    }
}

// Reads the transmit credit that the read worker writes.
struct Credit {
    uint32_t bytes;
    uint16_t packets;
    uint16_t seq;
};

Credit credit(channel_st *ch) {
    const tx_channel_st &tx = ch->tx_channel;
    return {__atomic_load_n(&tx.flowcontrol_credit.num_bytes_recv, __ATOMIC_RELAXED),
            __atomic_load_n(&tx.flowcontrol_credit.num_pkt_recv, __ATOMIC_RELAXED),
            __atomic_load_n(&tx.flowcontrol_rsp.seq_num, __ATOMIC_RELAXED)};
}

TEST(Workers, FlowControlResponsesSetTheTransmitCreditAsTheyCome) {
    rt::Rig rig(kArea, 3);
    struct Case {
        const char *what;
        uint16_t seq, pkt_cnt;
        uint32_t byt_cnt;
    };
    // Counts lower than the previous ones are taken unchanged as well.
    const Case cases[] = {{"first", 7, 3, 0x1000}, {"lower counts", 8, 1, 0x200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        __atomic_store_n(&new_fcreap, 0, __ATOMIC_RELAXED);
        // One for no channel first: it must change nothing.
        rig.board().send_raw(6000, fc_response(0x1234, 99, 99, 99));
        rig.board().send_raw(6000, fc_response(kHost, c.seq, c.pkt_cnt, c.byt_cnt));
        ASSERT_TRUE(rt::eventually([&] { return credit(rig.channel()).seq == c.seq; }));
        const Credit now = credit(rig.channel());
        EXPECT_EQ(now.bytes, c.byt_cnt);
        EXPECT_EQ(now.packets, c.pkt_cnt);
        EXPECT_EQ(__atomic_load_n(&new_fcreap, __ATOMIC_ACQUIRE), 1);
    }
    // Responses are applied in place: nothing is queued for them.
    EXPECT_EQ(snapshot(rig.drv()->block_node.rd_worker.rdwk_fcresp_queue[0]).count, 0u);
}

TEST(Workers, PacketsForNoChannelAreDropped) {
    rt::Rig rig(kArea, 4);
    // An acknowledgement and an IQ packet for nobody, then an acknowledgement of channel 0
    // that nobody waits for: once that one is in the mailbox, the others were handled.
    rig.board().send_raw(6000, rtc_ack(5, 0x1234));
    rig.board().send_raw(6000, iq_packet(0x1234, 0));
    rig.board().send_raw(6000, rtc_ack(6, kHost));
    Queue_ecpkt *mailbox = rig.channel()->rtc_master.rtcack_queue;
    ASSERT_TRUE(rt::eventually([&] { return snapshot(mailbox).count == 1; }));
    const Snapshot s = snapshot(mailbox);
    ASSERT_EQ(s.packets.size(), 1u);
    EXPECT_EQ(s.packets[0].pkt_rtc.seqnum, 6);
    EXPECT_EQ(snapshot(rig.drv()->block_node.rd_worker.rdwk_fca_iq_queue[0]).count, 0u);
    // The IQ packet's buffer was freed (the leak checker would tell).
}

// Request k of a series: a register write of k to 0x40 + 4 k that wants no acknowledgement.
ecpri_pkt_t write_request(uint16_t k) {
    ecpri_pkt_t p{};
    p.ec_cmnh.rev_res = 8;
    p.ec_cmnh.pkt_type = ECPRI_PKT_RTC;
    p.ec_cmnh.payload_length = 20;
    p.pkt_rtc.dstid = kCore;
    p.pkt_rtc.srcid = kHost;
    p.pkt_rtc.seqnum = static_cast<uint16_t>(100 + k);
    p.pkt_rtc.rtc_type = 1;
    p.pkt_rtc.ack_plc = 1;  // no acknowledgements wanted
    p.pkt_rtc.addr = 0x40 + 4 * k;
    p.pkt_rtc.ndata = 1;
    p.pkt_rtc.opcode = 1;
    p.pkt_rtc.data_word = k;
    return p;
}

// Queues the first n requests of the series at once, under one hold of the queue's mutex.
void queue_write_requests(Queue_ecpkt *q, uint16_t n) {
    pthread_mutex_lock(&q->queue_mutex);
    for (uint16_t k = 0; k < n; ++k) {
        enQueue_ecpkt(q, write_request(k));
    }
    pthread_cond_signal(&q->moreq_cond);
    pthread_mutex_unlock(&q->queue_mutex);
}

TEST(Workers, QueuedPacketsGoOutInQueueOrder) {
    rt::Rig rig(kArea, 5);
    Queue_ecpkt *q = rig.drv()->block_node.wr_worker.wrwk_all_queue;
    queue_write_requests(q, 9);

    boardsim::ChannelCore &core = rig.board().core(0);
    ASSERT_TRUE(rt::eventually([&] { return core.access_log().size() == 9; }));
    const auto log = core.access_log();
    for (uint16_t k = 0; k < 9; ++k) {
        EXPECT_EQ(log[k].seqnum, 100 + k);
        EXPECT_EQ(core.peek(0x40 + 4 * k), k);
    }
    EXPECT_EQ(snapshot(q).count, 0u);
}

// A shared queue whose mutex is held elsewhere while a packet for it arrives: the read worker's
// move into it, and its move phase, are slow and reported.
TEST(Workers, SlowMovesIntoASharedQueueAreReported) {
    constexpr uint8_t kSlowArea = 88;
    struct Case {
        const char *message;
        Queue_ecpkt *rd_worker_st::*queue;  // a single queue of the read worker, or none
        Bytes datagram;
    };
    const Case cases[] = {
        {"readworker PKT_RTC_ack ts_nsec[", &rd_worker_st::rdwk_rtcack_queue, rtc_ack(7, kHost)},
        {"readworker PKT_IQ ts_nsec[", nullptr, iq_packet(kHost, 0)},
    };
    uint8_t index = 30;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        rt::Rig rig(kSlowArea, index++);
        rd_worker_st &rd = rig.drv()->block_node.rd_worker;
        Queue_ecpkt *q = c.queue != nullptr ? rd.*c.queue : rd.rdwk_fca_iq_queue[0];
        ecpri_test::OutputCapture out;
        pthread_mutex_lock(&q->queue_mutex);
        rig.board().send_raw(6000, c.datagram);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pthread_mutex_unlock(&q->queue_mutex);
        std::string printed;
        EXPECT_TRUE(rt::eventually([&] {
            printed += out.take();
            return printed.find("rdworker queue longtime ts_nsec[") != std::string::npos;
        })) << printed;
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    }
}

// Holds every sendto() on one descriptor number until the test lets it go: a seccomp filter of
// the threads started after it hands each such call to the test first. The test can then look
// at the driver's queues while a worker is stopped inside a send.
class SendGate {
  public:
    static constexpr int kFd = 900;  // the descriptor number the gate watches

    SendGate() {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendto, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFd, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog prog{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        listener_ = static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER,
                                             SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
    }
    ~SendGate() {
        if (listener_ >= 0) {
            close(listener_);  // any later call on the number fails instead of waiting
        }
    }
    bool ready() const { return listener_ >= 0; }

    // Waits (bounded) until a send on kFd is held, runs `look` and lets the send go on.
    bool hold_next_send(const std::function<void()> &look) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) {
            return false;
        }
        seccomp_notif req{};
        if (ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) {
            return false;
        }
        look();
        seccomp_notif_resp resp{};
        resp.id = req.id;
        resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        return ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &resp) == 0;
    }

  private:
    int listener_ = -1;
};

// A write worker takes at most 4 packets per pass from the send queue and 10 from a transmit
// ring, and sends them before it takes more: at each send, what is still queued shows how many
// the pass took.
TEST(Workers, AWriteWorkerSendsAtMostItsPassLimitBeforeTakingMore) {
    constexpr uint8_t kPassArea = 88;
    struct Case {
        const char *name;
        int transport;  // the served queue's send transport
        std::vector<uint32_t> queued_at_each_send;
    };
    const Case cases[] = {
        {"send queue, 4 per pass", 0, {5, 5, 5, 5, 1, 1, 1, 1, 0}},
        {"transmit ring, 10 per pass", 1, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 0, 0, 0, 0, 0}},
    };
    uint8_t index = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rt::DriverUnderTest drv(ecpri_test::loopback_pair(kPassArea, index++));
        SendGate gate;  // before the workers start, so that they are watched
        ASSERT_TRUE(gate.ready());
        drv.start();
        wr_worker_st &w = drv->block_node.wr_worker;
        Queue_ecpkt *q = c.transport == 0 ? w.wrwk_all_queue : w.txrb_queue[0];
        // The send record alone moves to the watched number; the stop closes the socket of the
        // transport's receive record.
        ASSERT_EQ(dup2(drv->snk_xports[c.transport].sockfd, SendGate::kFd), SendGate::kFd);
        drv->snk_xports[c.transport].sockfd = SendGate::kFd;
        pthread_t ring_writer{};
        if (c.transport == 1) {
            ASSERT_EQ(pthread_create(&ring_writer, nullptr, wr_worker, drv.get()), 0);
        }
        queue_write_requests(q, static_cast<uint16_t>(c.queued_at_each_send.size()));
        std::vector<uint32_t> seen;
        for (size_t k = 0; k < c.queued_at_each_send.size(); ++k) {
            ASSERT_TRUE(gate.hold_next_send([&] { seen.push_back(snapshot(q).count); })) << k;
        }
        EXPECT_EQ(seen, c.queued_at_each_send);
        if (c.transport == 1) {
            pthread_cancel(ring_writer);
            pthread_join(ring_writer, nullptr);
        }
        drv.stop();
        close(SendGate::kFd);
    }
}

}  // namespace
