// poll on sets that hold device descriptors: device events come from the board model, other
// descriptors are polled by the C library in short slices alongside.
#include <algorithm>
#include <chrono>
#include <vector>

#include "board.h"
#include "stub_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;
// Longest single wait in the C library poll. A board change cannot interrupt that poll, so this
// bounds how late a device event is noticed in a mixed set.
constexpr std::chrono::milliseconds kSlice{2};

// Fills the device entries' returned events; returns how many are ready.
int device_events(pollfd *fds, const std::vector<char> &device) {
    // The caller must hold the board lock, as descriptors and events are read from the shared
    // board.
    auto &b = rrupcie_stub::board();
    int ready = 0;
    for (size_t i = 0; i < device.size(); ++i) {
        if (!device[i]) {
            continue;
        }
        // A device descriptor closed since the set was built is reported as POLLNVAL, which counts
        // as ready and ends the wait.
        fds[i].revents = b.is_file(fds[i].fd) ? b.ready_events(fds[i].fd, fds[i].events)
                                              : static_cast<short>(POLLNVAL);
        ready += fds[i].revents != 0;
    }
    return ready;
}

class PollSet {
  public:
    // Entries are sorted once, at the start. The C library gets a private copy, so hiding device
    // descriptors there leaves the caller's array intact.
    PollSet(pollfd *fds, nfds_t n) : fds_(fds), device_(n), others_(fds, fds + n) {
        auto lock = rrupcie_stub::board_lock();
        for (nfds_t i = 0; i < n; ++i) {
            device_[i] = rrupcie_stub::board().is_file(fds[i].fd);
            if (device_[i]) {
                others_[i].fd = -1;  // the C library skips negative descriptors
            } else if (fds[i].fd >= 0) {
                any_other_ = true;
            }
        }
    }

    int wait(int timeout_ms) {
        const bool forever = timeout_ms < 0;
        // A fixed end time keeps repeated wakeups and slices from stretching the timeout. It is
        // unused when waiting forever.
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
        for (;;) {
            int ready = 0;
            {
                auto lock = rrupcie_stub::board_lock();
                ready = device_events(fds_, device_);
                if (ready == 0 && !any_other_) {
                    // Checked only after the events, so a timeout of 0 still reports what is ready
                    // now.
                    if (!forever && Clock::now() >= deadline) {
                        return 0;
                    }
                    if (forever) {
                        rrupcie_stub::board_changed().wait(lock);
                    } else {
                        // Waiting releases the lock so that other threads can change the board.
                        // Wakeups may be unrelated or come from the timeout, so the loop looks at
                        // events again before deciding.
                        rrupcie_stub::board_changed().wait_until(lock, deadline);
                    }
                    continue;
                }
            }
            if (any_other_) {
                // Runs without the board lock. If a device entry is ready, the others are only
                // sampled with a zero timeout, so the result covers both kinds.
                const int rc = poll_others(ready > 0 ? 0 : slice_ms(forever, deadline));
                if (rc < 0) {
                    return -1;
                }
                ready += rc;
            }
            if (ready > 0 || (!forever && Clock::now() >= deadline)) {
                return ready;
            }
        }
    }

  private:
    static int slice_ms(bool forever, Clock::time_point deadline) {
        auto left =
            forever
                ? kSlice
                : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Time left is held between 0 and 2 ms: 50 ms gives 2, 1.7 ms gives 1, and a passed
        // deadline gives 0, never a negative that would block forever.
        return static_cast<int>(std::clamp(left, std::chrono::milliseconds{0}, kSlice).count());
    }

    int poll_others(int timeout_ms) {
        const int rc = rrupcie_real_poll(others_.data(), others_.size(), timeout_ms);
        for (size_t i = 0; i < others_.size(); ++i) {
            if (!device_[i]) {
                // Device entries are skipped to keep the events already filled in for them.
                fds_[i].revents = rc < 0 ? 0 : others_[i].revents;
            }
        }
        return rc;
    }

    pollfd *fds_;
    std::vector<char> device_;
    std::vector<pollfd> others_;
    bool any_other_ = false;
};

}  // namespace

extern "C" int rrupcie_stub_poll(struct pollfd *fds, nfds_t n, int timeout_ms) {
    PollSet set(fds, n);
    return set.wait(timeout_ms);
}
