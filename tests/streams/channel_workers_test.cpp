// The per-channel receive and send workers of the queued IQ pipeline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "ecpri_codec.h"
#include "stdout_capture.h"
#include "stream_rig.h"

namespace {

using st::Bytes;
using st::Rig;
using st::WorkerThread;
using namespace std::chrono_literals;

constexpr uint8_t kArea = 52;

// Appends packets under one hold of the queue's mutex, so that a worker sees them together.
void push(Queue_ecpkt *q, const std::vector<ecpri_pkt_t> &pkts) {
    pthread_mutex_lock(&q->queue_mutex);
    for (const ecpri_pkt_t &pkt : pkts) {
        enQueue_ecpkt(q, pkt);
    }
    pthread_cond_signal(&q->moreq_cond);
    pthread_mutex_unlock(&q->queue_mutex);
}

void push(Queue_ecpkt *q, const ecpri_pkt_t &pkt) {
    push(q, std::vector<ecpri_pkt_t>{pkt});
}

uint16_t head_seqid(Queue_ecpkt *q) {
    pthread_mutex_lock(&q->queue_mutex);
    const uint16_t id = q->front != nullptr ? q->front->key.pkt_iq.seqid : 0xFFFF;
    pthread_mutex_unlock(&q->queue_mutex);
    return id;
}

// An IQ packet as the packet reader hands it over: in its own 8,192-byte receive buffer.
ecpri_pkt_t received_iq(uint16_t seqid, uint16_t sample_bytes) {
    ecpri_pkt_t p{};
    p.ec_cmnh.rev_res = 8;
    p.ec_cmnh.pkt_type = ECPRI_PKT_IQ;
    p.ec_cmnh.payload_length = static_cast<uint16_t>(sample_bytes + 4);
    p.pkt_iq.pcid = 0xACE0;
    p.pkt_iq.seqid = seqid;
    p.pkt_iq.data_length = sample_bytes;
    p.pkt_iq.buf_offset = 8;
    p.pkt_iq.buf_data = static_cast<unsigned char *>(calloc(1, ECPRI_RECV_BUF_SIZE));
    return p;
}

ecpri_pkt_t fc_packet(bool ack, uint16_t seqnum, uint16_t pkt_cnt, uint32_t byt_cnt) {
    ecpri_pkt_t p{};
    p.ec_cmnh.rev_res = 8;
    p.ec_cmnh.c_ack = ack;
    p.ec_cmnh.pkt_type = ECPRI_PKT_FC;
    p.ec_cmnh.payload_length = ack ? 20 : 12;
    p.pkt_fc.dstid = 0xACE0;
    p.pkt_fc.srcid = 0xBAD0;
    p.pkt_fc.seqnum = seqnum;
    p.pkt_fc.pkt_cnt = pkt_cnt;
    p.pkt_fc.byt_cnt = byt_cnt;
    return p;
}

// An IQ packet as a producer of the send queue builds it: a buffer of padded size marked for
// the packet writer, the samples after the 8-byte header.
ecpri_pkt_t tx_iq(const channel_st &ch, uint16_t seqid, uint16_t sample_bytes) {
    const uint32_t len = 8u + sample_bytes;
    auto *buf = static_cast<unsigned char *>(calloc(1, (len + 15) / 16 * 16));
    buf[1] = 0xFF;
    std::memset(buf + 8, seqid & 0xFF, sample_bytes);
    ecpri_pkt_t p{};
    p.ec_cmnh.rev_res = 8;
    p.ec_cmnh.pkt_type = ECPRI_PKT_IQ;
    p.ec_cmnh.payload_length = static_cast<uint16_t>(len - 4);
    p.pkt_iq.pcid = ch.tx_channel.next_dst_id;
    p.pkt_iq.seqid = seqid;
    p.pkt_iq.data_length = sample_bytes;
    p.pkt_iq.buf_offset = 8;
    p.pkt_iq.buf_data = buf;
    return p;
}

std::vector<ecpri_pkt_t> tx_batch(const channel_st &ch, uint16_t count, uint16_t sample_bytes) {
    std::vector<ecpri_pkt_t> pkts;
    for (uint16_t k = 0; k < count; ++k) {
        pkts.push_back(tx_iq(ch, k, sample_bytes));
    }
    return pkts;
}

Queue_ecpkt *recv_input(Rig &rig) {
    return rig.drv().block_node.rd_worker.rdwk_fca_iq_queue[0];
}
Queue_ecpkt *received(Rig &rig) {
    return rig.ch().rx_channel.rxstream_worker.rxiqpkt_queue;
}
Queue_ecpkt *send_input(Rig &rig) {
    return rig.ch().tx_channel.txstream_worker.txiqpkt_queue;
}
Queue_ecpkt *ring(Rig &rig) {
    return rig.drv().block_node.wr_worker.txrb_queue[0];
}

TEST(RecvWorker, AppliesAcknowledgementsAheadOfTheIqPacketAndDiscardsResponses) {
    Rig rig(kArea, 1);
    WorkerThread worker(ecpri_recv, &rig.ch());
    const rx_channel_st &rx = rig.ch().rx_channel;
    push(recv_input(rig),
         {fc_packet(true, 41, 7, 5000), fc_packet(false, 9, 99, 99999), received_iq(0, 808)});

    ASSERT_TRUE(st::eventually([&] { return st::queued(received(rig)) == 1; }));
    ASSERT_TRUE(st::eventually([&] { return st::queued(recv_input(rig)) == 0; }));
    worker.cancel_and_join();
    EXPECT_EQ(rx.flowcontrol_credit.num_bytes_recv, 5000u + 808 + 8);
    EXPECT_EQ(rx.flowcontrol_credit.num_pkt_recv, 8);
    EXPECT_EQ(rx.flowcontrol_ack.seq_num, 42);
}

TEST(RecvWorker, ALateConsumersQueueLosesItsOldestPacketsInBatches) {
    Rig rig(kArea, 2);
    ASSERT_EQ(rig.ch().rx_channel.max_qunum, 244);
    std::vector<ecpri_pkt_t> waiting;
    for (uint16_t k = 0; k < 244; ++k) {
        waiting.push_back(received_iq(k, 64));
    }
    push(received(rig), waiting);
    ecpri_test::OutputCapture out;
    WorkerThread worker(ecpri_recv, &rig.ch());
    push(recv_input(rig), received_iq(244, 64));
    ASSERT_TRUE(st::eventually([&] { return st::queued(received(rig)) == 214; }));
    worker.cancel_and_join();
    EXPECT_EQ(head_seqid(received(rig)), 31);
    const std::string text = out.take();
    EXPECT_NE(text.find("dropping as result of late sdr call from seqnum[0] t0 [31] \n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("probably IQpacket drope in recv expc[0] recv[244] \n"), std::string::npos);
}

TEST(RecvWorker, QueueBoundsBelowTwoKeepTheNewestPacketAndNeverHang) {
    for (uint16_t bound : {0, 1}) {
        SCOPED_TRACE(bound);
        Rig rig(kArea, static_cast<uint8_t>(3 + bound));
        rig.ch().rx_channel.max_qunum = bound;
        WorkerThread worker(ecpri_recv, &rig.ch());
        for (uint16_t k = 0; k < 5; ++k) {
            push(recv_input(rig), received_iq(k, 64));
        }
        ASSERT_TRUE(st::eventually(
            [&] { return st::queued(recv_input(rig)) == 0 && head_seqid(received(rig)) == 4; }));
        EXPECT_EQ(st::queued(received(rig)), 1u);
        push(recv_input(rig), received_iq(5, 64));
        ASSERT_TRUE(st::eventually([&] { return head_seqid(received(rig)) == 5; }));
        EXPECT_EQ(st::queued(received(rig)), 1u);
    }
}

// The board's RX stream arriving on the real-time-control transport flows through the read
// worker and the receive worker to the receive streamer, which empties the queue while the
// worker fills it; the worker answers the board with flow-control responses.
TEST(RecvWorker, FeedsTheReceiveStreamerAndAnswersWithResponses) {
    Rig rig(kArea, 10, st::rx_sink([](fc_sink_setting_st &s) {
                s.encnsumd = 1;
                s.byteprsp = 0x4000;
            }));
    WorkerThread worker(ecpri_recv, &rig.ch());
    boardsim::RxSourceConfig cfg;
    cfg.total_frames = 20 * 1022;  // 20 timed packets of 8,192 bytes
    cfg.dest_port = boardsim::kRtcPort;
    cfg.frames_per_second = 20e6;
    rig.board().rx_source(0).start(cfg);

    Bytes buf(20 * 8176);
    void *bufs[2] = {buf.data(), nullptr};
    pkt_info_st info{};
    ecpri_test::OutputCapture out;
    ASSERT_EQ(
        rx_streamer(&rig.ch(), bufs, static_cast<uint32_t>(buf.size()), &info, 0, 5000, RAW8X1),
        static_cast<int64_t>(buf.size()));
    EXPECT_EQ(buf, st::ramp_bytes(0, 20 * 1022));
    EXPECT_EQ(out.take().find("seqnum error"), std::string::npos);
    ASSERT_TRUE(
        st::eventually([&] { return rig.board().rx_source(0).stats().host_responses == 10; }));
    worker.cancel_and_join();
    const boardsim::RxSourceStats s = rig.board().rx_source(0).stats();
    EXPECT_EQ(s.last_response_seq, 9);
    EXPECT_EQ(s.last_response_pkt_cnt, 20);
    EXPECT_EQ(s.last_response_byt_cnt, 20u * 8192);
}

// The receive streamer takes a packet in parts while the receive worker keeps filling the
// queue; a late consumer's full queue makes the worker drop its head, which may be the packet
// the streamer is converting. That packet's buffer must not be freed under the conversion (the
// sanitizers see it when it is).
TEST(RecvWorker, APacketTakenInPartsIsNeverFreedUnderTheStreamer) {
    Rig rig(kArea, 12);
    rig.ch().rx_channel.max_qunum = 1;  // every arrival drops the head of the queue
    ecpri_test::OutputCapture out;      // gap and drop reports on every packet
    WorkerThread worker(ecpri_recv, &rig.ch());
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (uint16_t k = 0; k < 4000 && !done; ++k) {
            push(recv_input(rig), received_iq(k, 8000));
            std::this_thread::sleep_for(10us);
        }
    });
    std::vector<Bytes> caller(2, Bytes(1000));
    st::CallerBuffers bufs(caller);
    int64_t taken = 0;
    for (int k = 0; k < 4000; ++k) {
        pkt_info_st info{};
        // 1,000 of a packet's 8,000 bytes per call: the packet stays at the head meanwhile.
        const int64_t rc = rx_streamer(&rig.ch(), bufs.get(), 1000, &info, 0, 1, FC32X2);
        if (rc != 1000 && rc != -19) {
            ADD_FAILURE() << "result " << rc;
            break;
        }
        taken += rc > 0 ? rc : 0;
    }
    done = true;
    feeder.join();
    worker.cancel_and_join();
    EXPECT_GT(taken, 0);
}

TEST(RecvWorker, CancellationReleasesTheQueueAndWakesTheReceivedQueuesWaiters) {
    Rig rig(kArea, 11);
    WorkerThread worker(ecpri_recv, &rig.ch());
    std::this_thread::sleep_for(20ms);  // let it wait on its empty input queue
    Queue_ecpkt *rq = received(rig);
    bool waiting = false;
    int wait_rc = -1;
    std::thread waiter([&] {
        pthread_mutex_lock(&rq->queue_mutex);
        waiting = true;
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 20;
        wait_rc = pthread_cond_timedwait(&rq->moreq_cond, &rq->queue_mutex, &until);
        pthread_mutex_unlock(&rq->queue_mutex);
    });
    ASSERT_TRUE(st::eventually([&] {
        pthread_mutex_lock(&rq->queue_mutex);
        const bool w = waiting;
        pthread_mutex_unlock(&rq->queue_mutex);
        return w;
    }));
    worker.cancel_and_join();
    waiter.join();
    EXPECT_EQ(wait_rc, 0) << "woken by the clean-up, not by the time-out";
    EXPECT_EQ(pthread_mutex_trylock(&recv_input(rig)->queue_mutex), 0);
    pthread_mutex_unlock(&recv_input(rig)->queue_mutex);
}

// ---- send worker ----

struct SendRig {
    explicit SendRig(uint8_t index, st::RigOptions options = {},
                     boardsim::ResponsePolicy policy = boardsim::ResponsePolicy::Immediate,
                     uint8_t area = kArea)
        : rig(area, index, std::move(options)) {
        boardsim::TxSinkSettings s;
        s.policy = policy;
        rig.board().tx_sink(0).configure(s);
    }
    Rig rig;
    // The write worker instance that sends the channel's ring queue.
    WorkerThread ring_writer{wr_worker, &rig.drv()};
};

bool sink_reaches(Rig &rig, uint64_t iq, uint64_t acks) {
    return rig.board().tx_sink(0).wait_until(
        [&](const boardsim::TxSinkStats &s) { return s.iq_packets >= iq && s.fc_acks >= acks; },
        5000ms);
}

int worker_count(ecpri_driver_st &drv, const int &counter) {
    pthread_mutex_lock(&drv.block_node.channelshared_mutex);
    const int n = counter;
    pthread_mutex_unlock(&drv.block_node.channelshared_mutex);
    return n;
}

// Each further read or write worker takes the next transport (and, writing, the next
// channel's ring queue). With one channel the library's worker and one further instance use
// transports 0 and 1; an instance beyond them has neither queue nor socket and ends at once.
TEST(SendWorker, AWorkerInstanceBeyondTheConfiguredChannelsEndsAtOnce) {
    struct Case {
        const char *name;
        void *(*body)(void *);
        int block_node_st::*counter;
    };
    const Case cases[] = {
        {"write worker", wr_worker, &block_node_st::wr_worker_index},
        {"read worker", rd_worker, &block_node_st::rd_worker_index},
    };
    uint8_t index = 23;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(kArea, index++);
        const int &counter = rig.drv().block_node.*c.counter;
        ASSERT_TRUE(st::eventually([&] { return worker_count(rig.drv(), counter) == 1; }));
        WorkerThread second(c.body, &rig.drv());  // transport 1: channel 0's
        ASSERT_TRUE(st::eventually([&] { return worker_count(rig.drv(), counter) == 2; }));
        pthread_t beyond;
        ASSERT_EQ(pthread_create(&beyond, nullptr, c.body, &rig.drv()), 0);
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 5;
        const int rc = pthread_timedjoin_np(beyond, nullptr, &until);
        if (rc != 0) {
            pthread_cancel(beyond);
            pthread_join(beyond, nullptr);
        }
        EXPECT_EQ(rc, 0) << "the instance beyond the channels kept running";
    }
}

TEST(SendWorker, ABatchGoesOutBehindOneAcknowledgement) {
    SendRig r(20);
    WorkerThread worker(ecpri_send, &r.rig.ch());
    push(send_input(r.rig), tx_batch(r.rig.ch(), 16, 1000));
    ASSERT_TRUE(sink_reaches(r.rig, 16, 1));
    const boardsim::TxSinkStats s = r.rig.board().tx_sink(0).stats();
    EXPECT_EQ(s.fc_acks, 1u);
    EXPECT_EQ(s.ack_mismatches, 0u);
    EXPECT_EQ(s.ack_seq_mismatches, 0u);
    EXPECT_EQ(s.seq_gaps, 0u);
    EXPECT_EQ(r.rig.ch().tx_channel.flowcontrol_credit.num_bytes_send, 24u + 16 * 1008);
}

// With a packet limit of 6 the acknowledgement and five packets use the credit up; the rest
// follow, without another acknowledgement, once the board's response returns credit.
TEST(SendWorker, TheRestOfABatchFollowsAsCreditReturns) {
    SendRig r(21, st::packet_limit(6), boardsim::ResponsePolicy::None);
    WorkerThread worker(ecpri_send, &r.rig.ch());
    push(send_input(r.rig), tx_batch(r.rig.ch(), 16, 1000));
    ASSERT_TRUE(sink_reaches(r.rig, 5, 1));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(r.rig.board().tx_sink(0).stats().iq_packets, 5u);

    boardsim::TxSinkSettings s;
    s.policy = boardsim::ResponsePolicy::Immediate;
    r.rig.board().tx_sink(0).configure(s);
    const boardsim::TxSinkStats now = r.rig.board().tx_sink(0).stats();
    boardsim::ecpri::FcResponse rsp;
    rsp.dstid = r.rig.board().host_id(0);
    rsp.srcid = r.rig.board().core_id(0);
    rsp.pkt_cnt = now.pkt_cnt;
    rsp.byt_cnt = now.byt_cnt;
    Bytes d(16);
    boardsim::ecpri::encode_fc_response(rsp, d.data());
    r.rig.board().send_raw(boardsim::kRtcPort, d);
    ASSERT_TRUE(sink_reaches(r.rig, 16, 1));
    EXPECT_EQ(r.rig.board().tx_sink(0).stats().fc_acks, 1u);
}

TEST(SendWorker, CancelledWhileWaitingForCreditItFreesTheRestOfItsBatch) {
    SendRig r(22, st::packet_limit(3), boardsim::ResponsePolicy::None);
    WorkerThread worker(ecpri_send, &r.rig.ch());
    push(send_input(r.rig), tx_batch(r.rig.ch(), 8, 500));
    ASSERT_TRUE(sink_reaches(r.rig, 2, 1));
    worker.cancel_and_join();  // the leak checker sees the six unsent buffers if they are lost
    EXPECT_EQ(pthread_mutex_trylock(&ring(r.rig)->queue_mutex), 0);
    pthread_mutex_unlock(&ring(r.rig)->queue_mutex);
}

// Packets that no credit could ever let out are dropped; with source flow control off the
// others stay queued.
TEST(SendWorker, DropsWhatCanNeverBeSentAndHoldsTheRestWithSourceFlowControlOff) {
    struct Case {
        const char *name;
        std::function<void(fc_source_setting_st &)> source;
        uint32_t left;  // of the three queued packets (sizes 2,000, 500, 500)
        uint64_t sent;
    };
    const Case cases[] = {
        {"window", [](fc_source_setting_st &s) { s.windsize = 2008 + 24; }, 0, 2},
        {"packet limit 1",
         [](fc_source_setting_st &s) {
             s.pkt_limit_enable = 1;
             s.pktlimit = 1;
         },
         0, 0},
        {"source flow control off",
         [](fc_source_setting_st &s) {
             s.sfc_enable = 0;
             s.windsize = 1000;
         },
         2, 0},
    };
    uint8_t index = 30;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SendRig r(index++, st::tx_source(c.source));
        WorkerThread worker(ecpri_send, &r.rig.ch());
        push(send_input(r.rig),
             {tx_iq(r.rig.ch(), 0, 2000), tx_iq(r.rig.ch(), 1, 500), tx_iq(r.rig.ch(), 2, 500)});
        ASSERT_TRUE(st::eventually([&] { return st::queued(send_input(r.rig)) == c.left; }));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(st::queued(send_input(r.rig)), c.left);
        worker.cancel_and_join();
        EXPECT_EQ(r.rig.board().tx_sink(0).stats().iq_packets, c.sent);
    }
}

// Source flow control is on for any value but 0 of its switch: the worker sends the batch
// instead of taking nothing and coming back at once for ever.
TEST(SendWorker, AnyNonZeroSourceFlowControlSwitchSendsTheBatch) {
    constexpr uint8_t kSwitchArea = 87;
    SendRig r(1, st::tx_source([](fc_source_setting_st &s) { s.sfc_enable = 2; }),
              boardsim::ResponsePolicy::Immediate, kSwitchArea);
    WorkerThread worker(ecpri_send, &r.rig.ch());
    push(send_input(r.rig), tx_batch(r.rig.ch(), 16, 1000));
    ASSERT_TRUE(sink_reaches(r.rig, 16, 1));
    EXPECT_EQ(st::queued(send_input(r.rig)), 0u);
}

}  // namespace
