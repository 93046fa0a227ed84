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

// CPU seconds a thread has used so far (0 when the thread cannot be asked).
double thread_cpu_seconds(pthread_t thread);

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
