// A consumer's short spin for a packet on its way, and the hand-over it serves.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ecpri_driver.h"
#include "ecpri_driver/queue_handoff.h"
#include "stdout_capture.h"

namespace {

using namespace std::chrono_literals;

// Checks that a consumer's bounded spin notices a queued packet and gives up on an empty queue,
// and that a posted packet reaches a waiting thread. QuietQueue captures what creating a queue
// prints and destroys the queue at the end of its scope. Only the spin test depends on the number
// of usable cores.
struct QuietQueue {
    QuietQueue() {
        ecpri_test::OutputCapture out;
        q = createQueue_ecpkt(4, "handoff");
    }
    ~QuietQueue() { destroyQueue_ecpkt(q); }
    Queue_ecpkt *q;
};

// Counts the cores this process may run on, not those of the machine; a failed query counts as too
// few.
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
    EXPECT_FALSE(ecpri::spin_until_queued(empty.q, ecpri::kEarlyWakeSpin));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // bounded, never a wait for ever

    QuietQueue filled;
    enQueue_ecpkt(filled.q, ecpri_pkt_t{});
    EXPECT_TRUE(ecpri::spin_until_queued(filled.q, ecpri::kEarlyWakeSpin));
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
    // The flag rises just before take_packet, so the post may come before or during the wait; both
    // must deliver the packet.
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

}  // namespace
