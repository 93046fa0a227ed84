// Scoped holds of the mutexes of packet queues, for the workers and the callers that share a
// queue. The mutex a thread holds is noted per thread, so that a worker's cancellation
// clean-up can give back a mutex that the thread still holds when it is cancelled.
#pragma once

#include <pthread.h>
#include <time.h>

#include "ecpri_dev_type.h"

namespace ecpri {

class HeldLock {
  public:
    explicit HeldLock(pthread_mutex_t &mutex);
    explicit HeldLock(Queue_ecpkt *q) : HeldLock(q->queue_mutex) {}
    ~HeldLock() { release(); }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;

    // False when the mutex could not be taken.
    bool locked() const { return locked_; }
    // Gives the mutex back before the end of the scope.
    void release();
    // Waits on a condition that belongs with the held mutex: until woken, or until the absolute
    // CLOCK_REALTIME deadline. Both are cancellation points; a cancelled wait returns holding
    // the mutex, which the unwinding gives back.
    int wait(pthread_cond_t &cond);
    int wait_until(pthread_cond_t &cond, const timespec &deadline);

  private:
    pthread_mutex_t *mutex_;
    bool locked_;
};

// Gives back the mutex that the calling thread still holds through a HeldLock, if any.
void release_held_lock();

}  // namespace ecpri
