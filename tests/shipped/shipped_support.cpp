/*
 * Cancels a thread inside a given call and tells a cancelled end from a normal return, tests a
 * mutex by trying to take it, and counts descriptors and threads for before-and-after comparisons.
 */
#include "shipped_support.h"

#include <dirent.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>

#include "eventually.h"
#include "process_threads.h"

namespace shipped {

namespace {

struct CallThread {
    const std::function<void()> *call;
    std::atomic<bool> entered{false};
};

void *run_call(void *arg) {
    auto *c = static_cast<CallThread *>(arg);
    c->entered = true;
    (*c->call)();
    return nullptr;
}

int entries_of(const char *dir) {
    DIR *d = opendir(dir);
    if (d == nullptr) {
        return -1;
    }
    int n = 0;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] != '.') {
            ++n;
        }
    }
    closedir(d);
    return n - (std::string(dir) == "/proc/self/fd" ? 1 : 0);  // the directory's own
}

}  // namespace

CancelOutcome cancel_during(const std::function<void()> &call, std::chrono::milliseconds settle) {
    CallThread c{&call};
    pthread_t t;
    if (pthread_create(&t, nullptr, run_call, &c) != 0) {
        return {};
    }
    // Waits for the thread to reach the call, so that `settle` is counted from there and not from
    // pthread_create.
    ecpri_test::eventually([&] { return c.entered.load(); });
    std::this_thread::sleep_for(settle);
    pthread_cancel(t);
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    void *result = nullptr;
    if (pthread_timedjoin_np(t, &result, &deadline) != 0) {
        pthread_detach(t);
        return {};
    }
    // run_call returns nullptr when the call comes back by itself, so PTHREAD_CANCELED marks a
    // thread that was cancelled before that.
    return {true, result == PTHREAD_CANCELED};
}

bool mutex_free(pthread_mutex_t &m) {
    if (pthread_mutex_trylock(&m) != 0) {
        return false;
    }
    pthread_mutex_unlock(&m);
    return true;
}

int open_descriptors() {
    return entries_of("/proc/self/fd");
}

int running_threads() {
    return ecpri_test::settled_thread_count();
}

}  // namespace shipped
