// The benchmark's surroundings: the cores its runs are pinned to, a bounded competing CPU load
// on the other cores, and CPU clocks of threads.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace iqbench {

// Parses a CPU list such as "2-5,8"; throws std::invalid_argument on anything else.
cpu_set_t parse_cpu_list(const std::string &text);
std::string cpu_list_text(const cpu_set_t &set);

// Pins the calling thread; threads it starts afterwards (the driver's workers, the simulated
// board's threads, the raw pair) inherit the set. False when the system refused.
bool pin_calling_thread(const cpu_set_t &set);
cpu_set_t allowed_cpus();
// The CPUs of `from` that are not in `taken`.
cpu_set_t cpus_without(const cpu_set_t &from, const cpu_set_t &taken);

// CPU seconds a thread has used so far (0 when the thread cannot be asked).
double thread_cpu_seconds(pthread_t thread);

// How the machine treats a thread on each of the given cores, one thread pinned to each for
// `seconds`: counts of events beyond a threshold, all cores together, and the worst seen.
struct MachineProbe {
    double seconds = 0;
    unsigned cpus = 0;
    uint64_t beyond = 0;
    double worst_ms = 0;
    double per_thread_per_minute() const { return cpus ? beyond * 60.0 / seconds / cpus : 0; }
};
// A spinning thread whose wall clock went on for longer than `threshold_ms` while its CPU clock
// stood still: the machine did not run it.
MachineProbe probe_off_cpu(const cpu_set_t &cores, double seconds, double threshold_ms);
// A thread sleeping `sleep_us` at a time that woke more than `threshold_ms` late.
MachineProbe probe_wakeups(const cpu_set_t &cores, double seconds, long sleep_us,
                           double threshold_ms);

// The machine-wide CPU time counters of /proc/stat (in clock ticks), and the share of the time
// between two readings that the hypervisor gave to others (steal).
struct CpuTimes {
    unsigned long long total = 0;
    unsigned long long steal = 0;
};
CpuTimes read_cpu_times();
double steal_share(const CpuTimes &before, const CpuTimes &after);

// Busy threads on the given cores, each spinning over a cache-sized buffer until stop() or its
// time limit, whichever comes first: the load never outlives a run by more than `limit`.
class CompetingLoad {
  public:
    CompetingLoad(unsigned threads, const cpu_set_t &cores, std::chrono::duration<double> limit);
    ~CompetingLoad() { stop(); }
    CompetingLoad(const CompetingLoad &) = delete;
    CompetingLoad &operator=(const CompetingLoad &) = delete;
    void stop();
    unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};

}  // namespace iqbench
