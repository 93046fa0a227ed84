// A consumer's short spin for a packet before it blocks on a queue's condition.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ecpri_driver.h"
#include "ecpri_driver/queue_handoff.h"
#include "stdout_capture.h"

namespace {

using namespace std::chrono_literals;

struct QuietQueue {
    QuietQueue() {
        ecpri_test::OutputCapture out;
        q = createQueue_ecpkt(4, "handoff");
    }
    ~QuietQueue() { destroyQueue_ecpkt(q); }
    Queue_ecpkt *q;
};

bool spinning_possible() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) >= 4;
}

TEST(HandOffSpin, SeesAQueuedPacketAndGivesUpOnAnEmptyQueue) {
    if (!spinning_possible()) {
        GTEST_SKIP() << "fewer than four cores: consumers block at once";
    }
    QuietQueue empty;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ecpri::spin_until_queued(empty.q));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // bounded, never a wait for ever

    QuietQueue filled;
    enQueue_ecpkt(filled.q, ecpri_pkt_t{});
    EXPECT_TRUE(ecpri::spin_until_queued(filled.q));
    deQueue_ecpkt(filled.q);
}

TEST(HandOffSpin, PacketPostedWhileTheConsumerWaitsIsTaken) {
    QuietQueue shared;
    auto drv = std::make_unique<ecpri_driver_st>();
    drv->run_enable = 1;
    std::atomic<bool> spinning{false};
    ecpri_pkt_t got{};
    std::thread consumer([&] {
        spinning = true;
        ASSERT_TRUE(ecpri::take_packet(shared.q, *drv, &got));
    });
    while (!spinning) {
        std::this_thread::yield();
    }
    ecpri_pkt_t p{};
    p.pkt_rtc.seqnum = 77;
    ecpri::post_packet(shared.q, p);
    consumer.join();
    EXPECT_EQ(got.pkt_rtc.seqnum, 77);
    EXPECT_EQ(shared.q->front, nullptr);
}

// A real-time worker that spins must not keep ordinary threads off its core: it spins at
// ordinary priority and takes its real-time priority back afterwards.
TEST(HandOffSpin, RealTimeWorkerSpinsAtOrdinaryPriorityAndGetsItsPriorityBack) {
    if (!spinning_possible()) {
        GTEST_SKIP() << "fewer than four cores: consumers block at once";
    }
    QuietQueue empty;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> stop{false};
    int policy_after = -1;
    int priority_after = -1;
    std::thread worker([&] {
        ecpri_test::OutputCapture err(2);
        thread_configure("rd_worker");
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        while (!stop) {
            ecpri::spin_until_queued(empty.q);
        }
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy_after, &param);
        priority_after = param.sched_priority;
    });
    while (tid == 0) {
        std::this_thread::yield();
    }
    bool seen_ordinary = false;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (!seen_ordinary && std::chrono::steady_clock::now() < end) {
        seen_ordinary = sched_getscheduler(tid) == SCHED_OTHER;
    }
    stop = true;
    worker.join();
    if (policy_after != SCHED_RR) {
        GTEST_SKIP() << "no privilege for real-time scheduling";
    }
    EXPECT_TRUE(seen_ordinary);
    EXPECT_EQ(priority_after, 50);
}

}  // namespace
