/*
 * Runs a body on its own thread and lets another thread cut its waits short. Worker::stop raises
 * the signal and joins; the body notices through wait_readable or sleep_until, which poll the
 * signal's eventfd. Nothing here reads that eventfd, so once raised it stays readable and later
 * polls return at once.
 */
#include "worker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "board_sim.h"

namespace boardsim {

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) {
        throw BoardError("eventfd failed");
    }
}

StopSignal::~StopSignal() {
    close(fd_);
}

void StopSignal::raise() {
    raised_.store(true, std::memory_order_release);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof(one));
}

WaitResult wait_readable(int fd, const StopSignal &stop, const Clock::time_point *deadline) {
    pollfd p[2] = {{stop.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
    // With a negative fd only the stop signal is polled, which turns the wait into the sleep that
    // sleep_until needs.
    const nfds_t n = fd >= 0 ? 2 : 1;
    for (;;) {
        timespec ts{};
        timespec *tsp = nullptr;
        if (deadline) {
            // Worked out afresh on each pass, so an interrupted poll does not lengthen the wait.
            const auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                return WaitResult::Timeout;
            }
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1000000000);
            ts.tv_nsec = static_cast<long>(ns % 1000000000);
            tsp = &ts;
        }
        const int r = ppoll(p, n, tsp, nullptr);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // Tested first, so stop wins when fd is ready too.
        if (r > 0 && (p[0].revents & POLLIN)) {
            return WaitResult::Stopped;
        }
        if (r > 0) {
            return WaitResult::Ready;
        }
        if (r == 0) {
            return WaitResult::Timeout;
        }
        return WaitResult::Stopped;  // poll itself failed: nothing more to wait for
    }
}

bool sleep_until(const StopSignal &stop, Clock::time_point deadline) {
    return wait_readable(-1, stop, &deadline) != WaitResult::Stopped;
}

void Worker::start(std::function<void(const StopSignal &)> body) {
    thread_ = std::thread([this, body = std::move(body)] { body(stop_); });
}

void Worker::stop() {
    // False before start and after a join, so repeated stops, including the destructor's, do
    // nothing.
    if (thread_.joinable()) {
        stop_.raise();
        thread_.join();
    }
}

}  // namespace boardsim
