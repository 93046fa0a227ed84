// Helpers of the shipped-library tests: a caller's thread cancelled inside a library call,
// and the checks that nothing stayed held or open afterwards.
#pragma once

#include <pthread.h>

#include <chrono>
#include <functional>

namespace shipped {

struct CancelOutcome {
    bool ended = false;      // the thread was joined within the bound
    bool cancelled = false;  // it ended by the cancellation, not by the call's return
};

// Runs `call` in a thread of its own, cancels that thread `settle` after the call began and
// joins it (bounded wait).
CancelOutcome cancel_during(const std::function<void()> &call,
                            std::chrono::milliseconds settle = std::chrono::milliseconds(100));

// True when no thread holds the mutex (taken and given back at once).
bool mutex_free(pthread_mutex_t &m);

// Open file descriptors and threads of this process.
int open_descriptors();
int running_threads();

}  // namespace shipped
