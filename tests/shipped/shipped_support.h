// Helpers of the shipped-library tests: a caller's thread cancelled inside a library call,
// the checks that nothing stayed held or open afterwards, the heap in use, and the simulated
// board as a program of its own.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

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

// Bytes the process's allocator has handed out and not got back.
size_t heap_in_use();

// How far the heap in use may move over a run of cycles that keep nothing: it swings by a few
// hundred KiB as threads come and go with their allocator caches, most on a loaded machine.
// A start that kept its buffers took about 1 MiB a cycle.
constexpr long kHeapSwing = 2L * 1024 * 1024;

// The simulated board as a program of its own on the build's addresses, with further options
// of its own (`extra_args`), so that what it keeps (its access logs) does not count in this
// process's heap. Ended at the end of its scope.
class BoardProgram {
  public:
    explicit BoardProgram(const std::vector<std::string> &extra_args = {});
    ~BoardProgram();
    BoardProgram(const BoardProgram &) = delete;
    BoardProgram &operator=(const BoardProgram &) = delete;
    // True once the board holds its Etherbone port.
    bool ready() const;

  private:
    pid_t pid_;
};

}  // namespace shipped
