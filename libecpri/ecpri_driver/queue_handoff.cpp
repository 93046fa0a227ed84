// Packet hand-over through the shared queues.
#include "queue_handoff.h"

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>

#include <chrono>

#include "ecpri_driver.h"
#include "ecpri_worker_state.h"
#include "worker_lock.h"

namespace {

// Long enough to bridge the gap between two register accesses of a caller that makes them one
// after the other (one round trip to the board), short enough to cost little once it stops.
constexpr auto kHandoffSpin = std::chrono::microseconds(200);
// Spinning consumers need cores of their own beside the threads that feed them.
constexpr int kCoresToSpin = 4;

bool spinning_pays() {
    static const bool pays = [] {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) >= kCoresToSpin;
    }();
    return pays;
}

// A real-time worker gives up its priority while it spins, so that the spin never keeps a
// thread of ordinary priority (a caller, the peer that answers) off its core; it takes the
// priority back before it handles what it found.
class OrdinaryPriorityWhileSpinning {
  public:
    OrdinaryPriorityWhileSpinning() {
        if (pthread_getschedparam(pthread_self(), &policy_, &param_) == 0 &&
            policy_ != SCHED_OTHER) {
            const sched_param ordinary{};
            dropped_ = pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary) == 0;
        }
    }
    ~OrdinaryPriorityWhileSpinning() {
        if (dropped_) {
            pthread_setschedparam(pthread_self(), policy_, &param_);
        }
    }
    OrdinaryPriorityWhileSpinning(const OrdinaryPriorityWhileSpinning &) = delete;
    OrdinaryPriorityWhileSpinning &operator=(const OrdinaryPriorityWhileSpinning &) = delete;

  private:
    int policy_ = SCHED_OTHER;
    sched_param param_{};
    bool dropped_ = false;
};

}  // namespace

namespace ecpri {

bool spin_until_queued(const Queue_ecpkt *q) {
    if (!spinning_pays()) {
        return false;
    }
    const OrdinaryPriorityWhileSpinning ordinary;
    const auto end = std::chrono::steady_clock::now() + kHandoffSpin;
    for (unsigned k = 1;; ++k) {
        if (__atomic_load_n(&q->front, __ATOMIC_ACQUIRE) != nullptr) {
            return true;
        }
        __builtin_ia32_pause();
        if (k % 64 == 0 && std::chrono::steady_clock::now() > end) {
            return false;
        }
    }
}

ecpri_pkt_t pop_front(Queue_ecpkt *q) {
    const ecpri_pkt_t pkt = q->front->key;
    deQueue_ecpkt(q);
    return pkt;
}

void free_sample_buffer(const ecpri_pkt_t &pkt) {
    if (pkt.ec_cmnh.pkt_type == ECPRI_PKT_IQ) {
        free(pkt.pkt_iq.buf_data);
    }
}

void drain_queue(Queue_ecpkt *q) {
    while (q->front != nullptr) {
        free_sample_buffer(pop_front(q));
    }
}

void post_packet(Queue_ecpkt *q, const ecpri_pkt_t &pkt) {
    HeldLock lock(q);
    enQueue_ecpkt(q, pkt);
    pthread_cond_signal(&q->moreq_cond);
}

bool take_packet(Queue_ecpkt *q, const ecpri_driver_st &drv, ecpri_pkt_t *out) {
    for (;;) {
        spin_until_queued(q);
        HeldLock lock(q);
        if (q->front == nullptr) {
            lock.wait(q->moreq_cond);
            if (!driver_running(drv)) {
                return false;
            }
            continue;  // test the queue again
        }
        if (!driver_running(drv)) {
            return false;
        }
        *out = pop_front(q);
        return true;
    }
}

int channel_of(const ecpri_driver_st &drv, uint16_t id) {
    const block_node_st &node = drv.block_node;
    const int n = static_cast<int>(configured_channels(drv));
    for (int i = 0; i < n; ++i) {
        if (node.channel[i].crnt_src_id == id) {
            return i;
        }
    }
    return -1;
}

channel_st *indexed_channel(const channel_st &ch) {
    const int i = ch.channel_index;
    block_node_st &node = ch.ecpri_driver->block_node;
    if (i < 0 || i >= ECPRI_MAX_CHANNELS || static_cast<uint32_t>(i) >= node.n_channels) {
        return nullptr;
    }
    return &node.channel[i];
}

}  // namespace ecpri
