// Packet queues: named FIFOs of packet copies. The operations lock and signal nothing; the
// threads that share a queue take its mutex and signal its conditions themselves.
//
// The front pointer is stored atomically so that a consumer may look for a packet without the
// mutex before it blocks (see spin_until_queued); every other use stays under the mutex.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "driver_assert.h"
#include "ecpri_driver.h"

extern "C" {

QNode_ecpkt *newNode_ecpkt(ecpri_pkt_t k) {
    auto *node = static_cast<QNode_ecpkt *>(malloc(sizeof(QNode_ecpkt)));
    node->key = k;
    node->next = nullptr;
    return node;
}

Queue_ecpkt *createQueue_ecpkt(uint32_t n_pkt_max, const char *fmt, ...) {
    auto *q = static_cast<Queue_ecpkt *>(calloc(1, sizeof(Queue_ecpkt)));
    q->front = q->rear = nullptr;

    va_list ap;
    va_start(ap, fmt);
    vsnprintf(q->name, sizeof(q->name), fmt, ap);
    va_end(ap);
    printf("create queue: %s \n", q->name);

    q->n_pkt_max = n_pkt_max;
    q->n_pkt_inq = 0;
    ECPRI_CHECK_RC(pthread_mutex_init_rc_errors(&q->queue_mutex, nullptr));
    ECPRI_CHECK_RC(pthread_cond_init(&q->moreq_cond, nullptr));
    ECPRI_CHECK_RC(pthread_cond_init(&q->lessq_cond, nullptr));
    return q;
}

void enQueue_ecpkt(Queue_ecpkt *q, ecpri_pkt_t k) {
    QNode_ecpkt *node = newNode_ecpkt(k);
    if (q->rear != nullptr) {
        q->rear->next = node;
        q->rear = node;
        q->n_pkt_inq += 1;
    } else {
        q->rear = node;
        __atomic_store_n(&q->front, node, __ATOMIC_RELEASE);
        q->n_pkt_inq = 1;
    }
}

void deQueue_ecpkt(Queue_ecpkt *q) {
    QNode_ecpkt *old = q->front;
    if (old == nullptr) {
        return;
    }
    __atomic_store_n(&q->front, old->next, __ATOMIC_RELEASE);
    if (q->front == nullptr) {
        q->rear = nullptr;
        q->n_pkt_inq = 0;
    } else {
        q->n_pkt_inq -= 1;
    }
    free(old);
}

void destroyQueue_ecpkt(Queue_ecpkt *q) {
    while (q->front != nullptr) {
        deQueue_ecpkt(q);
    }
    ECPRI_WAKE_AND_DESTROY(&q->moreq_cond);
    ECPRI_WAKE_AND_DESTROY(&q->lessq_cond);
    ECPRI_CHECK_RC(pthread_mutex_destroy(&q->queue_mutex));
    free(q);
}

}  // extern "C"
