// A board thread that can be told to stop while it waits for a socket or sleeps.
#pragma once

#include <atomic>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace boardsim {

using Clock = std::chrono::steady_clock;

// An eventfd that becomes readable once stop is asked for.
class StopSignal {
  public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;
    void raise();
    bool raised() const { return raised_.load(std::memory_order_acquire); }
    int fd() const { return fd_; }

  private:
    int fd_;
    std::atomic<bool> raised_{false};
};

enum class WaitResult { Ready, Timeout, Stopped };

// Waits until fd is readable, the deadline passes (none: wait without end) or stop is raised.
WaitResult wait_readable(int fd, const StopSignal &stop, const Clock::time_point *deadline);
// Sleeps until the deadline; false when stop was raised first.
bool sleep_until(const StopSignal &stop, Clock::time_point deadline);

// One thread running body(stop) until the body returns; stop() raises the signal and joins.
class Worker {
  public:
    Worker() = default;
    ~Worker() { stop(); }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;
    void start(std::function<void(const StopSignal &)> body);
    void stop();
    bool joinable() const { return thread_.joinable(); }

  private:
    StopSignal stop_;
    std::thread thread_;
};

}  // namespace boardsim
