// Scoped queue-mutex holds with a per-thread note of the held mutex.
#include "worker_lock.h"

#include <errno.h>

namespace {

// The driver's threads never hold two queue mutexes at once, so one slot is enough.
thread_local pthread_mutex_t *held_mutex = nullptr;

// The queues' critical sections are a few list operations: a thread that finds the mutex taken
// tries again a little while before it sleeps in the kernel, which would cost both sides a
// system call and it a wake-up.
constexpr int kTrylockSpins = 100;

int lock_briefly_spinning(pthread_mutex_t *m) {
    for (int k = 0; k < kTrylockSpins; ++k) {
        const int rc = pthread_mutex_trylock(m);
        if (rc != EBUSY) {
            return rc;
        }
        __builtin_ia32_pause();
    }
    return pthread_mutex_lock(m);
}

}  // namespace

namespace ecpri {

HeldLock::HeldLock(pthread_mutex_t &mutex) : mutex_(&mutex), locked_(false) {
    if (lock_briefly_spinning(mutex_) == 0) {
        locked_ = true;
        held_mutex = mutex_;
    }
}

void HeldLock::release() {
    if (!locked_) {
        return;
    }
    locked_ = false;
    if (held_mutex == mutex_) {
        held_mutex = nullptr;
    }
    pthread_mutex_unlock(mutex_);
}

int HeldLock::wait(pthread_cond_t &cond) {
    return pthread_cond_wait(&cond, mutex_);
}

int HeldLock::wait_until(pthread_cond_t &cond, const timespec &deadline) {
    return pthread_cond_timedwait(&cond, mutex_, &deadline);
}

void release_held_lock() {
    if (held_mutex != nullptr) {
        pthread_mutex_t *m = held_mutex;
        held_mutex = nullptr;
        pthread_mutex_unlock(m);
    }
}

}  // namespace ecpri
