// Holds a packet queue's mutex for one scope.
#pragma once

#include <pthread.h>

#include "ecpri_dev_type.h"

namespace ecpri {

class QueueLock {
public:
    explicit QueueLock(Queue_ecpkt *q) : q_(q) { pthread_mutex_lock(&q_->queue_mutex); }
    ~QueueLock() { pthread_mutex_unlock(&q_->queue_mutex); }
    QueueLock(const QueueLock &) = delete;
    QueueLock &operator=(const QueueLock &) = delete;

private:
    Queue_ecpkt *q_;
};

}  // namespace ecpri
