// Over the run: the threads, descriptors and resident memory of the soak's own process (the
// radio host with the loaded library) and of the daemon, and the soak's own heap in use,
// sampled at the run's quiet moments;
// and the radio face's TX sink counts turned into incidents as they change.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "soak_events.h"
#include "soak_site.h"

namespace soak {

struct ProcessSample {
    int threads = -1;
    int fds = -1;
    long rss_kib = -1;
};

// The process's figures; threads are counted once the task list holds still (a joined thread
// may stay listed for a moment).
ProcessSample sample_process(pid_t pid);

// Bytes the soak's own allocator has handed out and not got back, in KiB: unlike the resident
// memory, it holds nothing that the allocator keeps for reuse.
long own_heap_in_use_kib();

struct QuietSample {
    double at;  // seconds since the watch started
    ProcessSample self, daemon;
    long self_heap_kib = -1;
};

class ProcessWatch {
  public:
    ProcessWatch(SoakSite &site, IncidentLog &log);
    ~ProcessWatch();  // stop()
    ProcessWatch(const ProcessWatch &) = delete;
    ProcessWatch &operator=(const ProcessWatch &) = delete;

    void start();
    void stop();
    void quiet_point();  // samples both processes now
    std::vector<QuietSample> quiet() const;

  private:
    void run();
    void take_sink();

    SoakSite &site_;
    IncidentLog &log_;
    const TimePoint t0_ = Clock::now();
    SinkTotals seen_{};
    mutable std::mutex mu_;
    std::vector<QuietSample> quiet_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace soak
