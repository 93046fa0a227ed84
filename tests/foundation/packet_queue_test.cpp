// Packet queues and the thread-primitive wrappers with their retry rule.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "ecpri_driver.h"
#include "ecpri_driver/eagain_retry.h"
#include "stdout_capture.h"

namespace {

// The sequence id serves as a label by which the tests recognise a packet when it comes out of the
// queue.
ecpri_pkt_t packet_with_seqid(uint16_t seqid) {
    ecpri_pkt_t p{};
    p.ec_cmnh.pkt_type = ECPRI_PKT_IQ;
    p.pkt_iq.seqid = seqid;
    return p;
}

// Swallows the line that creation prints. The name goes through "%s", so a percent sign in it is
// not taken as a format. The caller must destroy the queue.
Queue_ecpkt *quiet_queue(uint32_t capacity, const char *name) {
    ecpri_test::OutputCapture out;
    return createQueue_ecpkt(capacity, "%s", name);
}

TEST(PacketQueue, CreationFormatsAndAnnouncesTheName) {
    struct Case {
        std::string arg;
        std::string name;
    };
    // The 14 characters of "rxiqpkt_queue[" and these 80 make more than the 63 the name keeps, so
    // the closing bracket is lost; the announcement shows the shortened name as well.
    const std::string long_arg(80, 'q');
    const Case cases[] = {
        {"7", "rxiqpkt_queue[7]"},
        {long_arg, ("rxiqpkt_queue[" + long_arg).substr(0, 63)},
    };
    for (const Case &c : cases) {
        ecpri_test::OutputCapture out;
        Queue_ecpkt *q = createQueue_ecpkt(14, "rxiqpkt_queue[%s]", c.arg.c_str());
        EXPECT_EQ(out.take(), "create queue: " + c.name + " \n");
        EXPECT_EQ(std::string(q->name), c.name);
        EXPECT_EQ(q->n_pkt_max, 14u);
        EXPECT_EQ(q->n_pkt_inq, 0u);
        EXPECT_EQ(q->front, nullptr);
        EXPECT_EQ(q->rear, nullptr);
        destroyQueue_ecpkt(q);
    }
}

TEST(PacketQueue, SingleNodeIsFrontAndRear) {
    Queue_ecpkt *q = quiet_queue(4, "q");
    enQueue_ecpkt(q, packet_with_seqid(1));
    ASSERT_NE(q->front, nullptr);
    EXPECT_EQ(q->front, q->rear);
    EXPECT_EQ(q->front->next, nullptr);
    EXPECT_EQ(q->n_pkt_inq, 1u);
    // Removing the last node has to clear rear as well as front, or the next packet would be
    // linked behind a freed node.
    deQueue_ecpkt(q);
    EXPECT_EQ(q->front, nullptr);
    EXPECT_EQ(q->rear, nullptr);
    EXPECT_EQ(q->n_pkt_inq, 0u);
    deQueue_ecpkt(q);  // empty: harmless
    EXPECT_EQ(q->n_pkt_inq, 0u);
    EXPECT_EQ(q->front, nullptr);
    destroyQueue_ecpkt(q);
}

// The capacity is recorded but does not limit the queue: 100 packets go into one created for 4,
// none is refused or overwritten, and they leave in the order they came.
TEST(PacketQueue, HoldsMoreThanItsCapacityInOrder) {
    Queue_ecpkt *q = quiet_queue(4, "q");
    for (uint16_t i = 0; i < 100; ++i) {
        enQueue_ecpkt(q, packet_with_seqid(i));
    }
    EXPECT_EQ(q->n_pkt_inq, 100u);
    EXPECT_EQ(q->rear->key.pkt_iq.seqid, 99);
    for (uint16_t i = 0; i < 100; ++i) {
        ASSERT_NE(q->front, nullptr);
        EXPECT_EQ(q->front->key.pkt_iq.seqid, i);
        deQueue_ecpkt(q);
        EXPECT_EQ(q->n_pkt_inq, 99u - i);
    }
    EXPECT_EQ(q->rear, nullptr);
    destroyQueue_ecpkt(q);
}

TEST(PacketQueue, PacketsAreCopiedAndSampleBuffersStayWithTheTaker) {
    Queue_ecpkt *q = quiet_queue(4, "q");
    ecpri_pkt_t p = packet_with_seqid(5);
    p.pkt_iq.buf_data = static_cast<unsigned char *>(malloc(64));
    enQueue_ecpkt(q, p);
    p.pkt_iq.seqid = 6;  // the queued copy does not change
    // Read before the removal, because front is gone afterwards; this pointer is then how the
    // taker reaches and frees the samples.
    unsigned char *taken = q->front->key.pkt_iq.buf_data;
    EXPECT_EQ(q->front->key.pkt_iq.seqid, 5);
    deQueue_ecpkt(q);
    EXPECT_EQ(taken, p.pkt_iq.buf_data);
    taken[0] = 1;  // still allocated: the sanitizer run sees a use after free otherwise
    free(taken);
    // Destroying a queue with packets left frees the nodes, never their sample buffers.
    unsigned char *queued = static_cast<unsigned char *>(malloc(64));
    p.pkt_iq.buf_data = queued;
    enQueue_ecpkt(q, p);
    // Both nodes share one buffer, so a destroy that freed samples would free it twice.
    enQueue_ecpkt(q, p);
    destroyQueue_ecpkt(q);
    queued[0] = 1;
    free(queued);
}

// Each case lists what successive calls answer. Five calls are the limit, the first one included,
// so the 0 in sixth place of the last case is not reached and EAGAIN is returned.
TEST(RetryRule, OnlyEagainIsRetriedAndAtMostFiveTimes) {
    struct Case {
        std::vector<int> answers;
        int result;
        size_t calls;
    };
    const Case cases[] = {
        {{0}, 0, 1},
        {{EBUSY}, EBUSY, 1},
        {{EAGAIN, EAGAIN, 0}, 0, 3},
        {{EAGAIN, EAGAIN, EAGAIN, EAGAIN, EINVAL}, EINVAL, 5},
        {{EAGAIN, EAGAIN, EAGAIN, EAGAIN, EAGAIN, 0}, EAGAIN, 5},
    };
    for (const Case &c : cases) {
        size_t calls = 0;
        const int rc = ecpri::retry_on_eagain([&] { return c.answers[calls++]; });
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(ThreadWrappers, PassThePrimitivesResultsOn) {
    pthread_mutex_t m;
    pthread_cond_t c;
    ASSERT_EQ(pthread_mutex_init_rc_errors(&m, nullptr), 0);
    ASSERT_EQ(pthread_cond_init_rc_errors(&c, nullptr), 0);
    EXPECT_EQ(pthread_mutex_lock_rc_errors(&m), 0);
    // The mutex is held by this same thread, so a trylock has to answer at once instead of
    // waiting.
    EXPECT_EQ(pthread_mutex_trylock_rc_errors(&m), EBUSY);  // EBUSY is not retried
    // An absolute time long gone makes the wait time out immediately. The mutex is held again when
    // it returns, which is why the unlock after it succeeds.
    timespec past{0, 0};
    EXPECT_EQ(pthread_cond_timedwait_rc_errors(&c, &m, &past), ETIMEDOUT);
    EXPECT_EQ(pthread_mutex_unlock_rc_errors(&m), 0);
    EXPECT_EQ(pthread_mutex_trylock_rc_errors(&m), 0);
    EXPECT_EQ(pthread_mutex_unlock_rc_errors(&m), 0);
    EXPECT_EQ(pthread_cond_broadcast_rc_errors(&c), 0);
    EXPECT_EQ(pthread_cond_destroy_rc_errors(&c), 0);
    pthread_mutex_destroy(&m);
}

// The -1 values are no valid policy or priority, so a failed query cannot pass for a real setting.
struct ConfiguredThread {
    std::string name;
    int policy = -1;
    int priority = -1;
};

// Works in a thread of its own, so the test runner keeps its name and scheduling. The result is
// filled by reference and is complete once join returns.
ConfiguredThread configure_in_new_thread(const char *fmt, int arg) {
    ConfiguredThread result;
    std::thread t([&] {
        // A known starting name makes a refused name change visible.
        pthread_setname_np(pthread_self(), "before");
        thread_configure(fmt, arg);
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        result.name = name;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &result.policy, &param);
        result.priority = param.sched_priority;
    });
    t.join();
    return result;
}

// Linux takes thread names of up to 15 characters. "ecpri_send chn[3]" has 17, so the earlier name
// stays.
TEST(ThreadConfigure, NamesTheThreadWhenThePlatformTakesTheName) {
    struct Case {
        const char *fmt;
        const char *name;
    };
    const Case cases[] = {
        {"rd_worker", "rd_worker"},
        {"wr_worker", "wr_worker"},
        {"ecpri_send chn[%d]", "before"},  // longer than 15 characters: name unchanged
        {"rtc_master_sworker chn[%d]", "before"},
    };
    for (const Case &c : cases) {
        // Descriptor 2 is standard error; capturing it keeps a scheduling warning out of the test
        // log.
        ecpri_test::OutputCapture err(2);
        EXPECT_EQ(configure_in_new_thread(c.fmt, 3).name, c.name) << c.fmt;
    }
}

// Real-time scheduling depends on the privileges of the test process, so both outcomes pass: round
// robin at priority 50 without output, or another policy with a single warning. The system's error
// text in the middle of the warning is not compared.
TEST(ThreadConfigure, AsksForRoundRobinPriorityFiftyOrWarns) {
    ecpri_test::OutputCapture err(2);
    const ConfiguredThread t = configure_in_new_thread("rd_worker", 0);
    const std::string warning = err.take();
    if (t.policy == SCHED_RR) {
        EXPECT_EQ(t.priority, 50);
        EXPECT_EQ(warning, "");
    } else {
        EXPECT_EQ(warning.rfind("Warning, can't set real time scheduling: ", 0), 0u) << warning;
        EXPECT_NE(warning.find(".\nPlease check process privileges.\n"), std::string::npos);
        EXPECT_EQ(ecpri_test::count_of(warning, "Warning"), 1);
    }
}

}  // namespace
