// Thin wrappers around the thread primitives, and the set-up every driver worker runs first.
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "ecpri_driver.h"
#include "eagain_retry.h"

namespace {

constexpr int kWorkerPriority = 50;
// Leaves room for 63 characters and the terminator; vsnprintf cuts anything longer.
constexpr size_t kThreadNameSize = 64;

}  // namespace

extern "C" {

// The lambda lets retry_on_eagain repeat the call with the same arguments. Pthread calls return
// their error number instead of setting errno, so the lambda's result is all the retry has to look
// at.
int pthread_mutex_init_rc_errors(pthread_mutex_t *mutex, const pthread_mutexattr_t *attr) {
    return ecpri::retry_on_eagain([&] { return pthread_mutex_init(mutex, attr); });
}

int pthread_cond_init_rc_errors(pthread_cond_t *cond, const pthread_condattr_t *attr) {
    return ecpri::retry_on_eagain([&] { return pthread_cond_init(cond, attr); });
}

int pthread_mutex_lock_rc_errors(pthread_mutex_t *mutex) {
    return ecpri::retry_on_eagain([&] { return pthread_mutex_lock(mutex); });
}

// A mutex that is already held gives EBUSY, which is a different code from EAGAIN.
int pthread_mutex_trylock_rc_errors(pthread_mutex_t *mutex) {
    return ecpri::retry_on_eagain([&] { return pthread_mutex_trylock(mutex); });
}

int pthread_mutex_unlock_rc_errors(pthread_mutex_t *mutex) {
    return ecpri::retry_on_eagain([&] { return pthread_mutex_unlock(mutex); });
}

int pthread_cond_broadcast_rc_errors(pthread_cond_t *cond) {
    return pthread_cond_broadcast(cond);
}

// Passed straight through, without the retry helper. The caller must hold the mutex, and abstime
// is an absolute time, not a duration. Wake-ups can be spurious, so test the awaited condition
// again after a return of 0.
int pthread_cond_timedwait_rc_errors(pthread_cond_t *cond, pthread_mutex_t *mutex,
                                     const struct timespec *abstime) {
    return pthread_cond_timedwait(cond, mutex, abstime);
}

int pthread_cond_destroy_rc_errors(pthread_cond_t *cond) {
    return pthread_cond_destroy(cond);
}

// Acts on the calling thread, so each worker has to call it itself. Refused real-time scheduling
// only prints a warning, and the thread carries on under its former policy.
void thread_configure(const char *fmt, ...) {
    struct sched_param param {};
    param.sched_priority = kWorkerPriority;
    const int rc = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    if (rc != 0) {
        fprintf(stderr,
                "Warning, can't set real time scheduling: %s.\nPlease check process "
                "privileges.\n",
                strerror(rc));
    }

    char name[kThreadNameSize];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(name, sizeof(name), fmt, ap);
    va_end(ap);
    // Names longer than the platform's 15 characters are refused and leave the name as is.
    pthread_setname_np(pthread_self(), name);
}

}  // extern "C"
