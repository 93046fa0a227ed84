/*
 * Handles CPU sets for a benchmark and measures how far the machine disturbs threads on chosen
 * cores. Both probes pass a measuring loop to one template, which runs it in a pinned thread per
 * core until a common deadline and merges the results after joining. Steal time comes from two
 * snapshots of the kernel's counters, taken before and after the period of interest. The competing
 * load keeps its own threads busy until it is stopped or its time limit passes.
 */
#include "bench_env.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace iqbench {

namespace {

unsigned parse_cpu(const std::string &text) {
    size_t used = 0;
    const unsigned long v = std::stoul(text, &used);
    // stoul stops at the first character it cannot use, so "3x" would pass as 3 without the length
    // check.
    if (used != text.size() || v >= CPU_SETSIZE) {
        throw std::invalid_argument("not a CPU number: \"" + text + "\"");
    }
    return static_cast<unsigned>(v);
}

}  // namespace

cpu_set_t parse_cpu_list(const std::string &text) {
    cpu_set_t set;
    CPU_ZERO(&set);
    size_t start = 0;
    // With <= an empty last item is still parsed and refused, so neither "" nor "0," is accepted.
    // "0-2,5" sets CPUs 0, 1, 2 and 5.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t dash = item.find('-');
        try {
            const unsigned lo = parse_cpu(item.substr(0, dash));
            const unsigned hi = dash == std::string::npos ? lo : parse_cpu(item.substr(dash + 1));
            if (hi < lo) {
                // The text is left empty because the handler below replaces it with a message
                // quoting the whole list. That handler also covers stoul's own exceptions, which
                // derive from logic_error.
                throw std::invalid_argument("");
            }
            for (unsigned c = lo; c <= hi; ++c) {
                CPU_SET(c, &set);
            }
        } catch (const std::logic_error &) {
            throw std::invalid_argument("not a CPU list: \"" + text + "\"");
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return set;
}

std::string cpu_list_text(const cpu_set_t &set) {
    std::string out;
    for (unsigned c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &set)) {
            continue;
        }
        // Extends the run as far as it goes, so CPUs 0, 1, 2 and 5 become "0-2,5".
        unsigned end = c;
        while (end + 1 < CPU_SETSIZE && CPU_ISSET(end + 1, &set)) {
            ++end;
        }
        out += (out.empty() ? "" : ",") + std::to_string(c);
        if (end > c) {
            out += "-" + std::to_string(end);
        }
        c = end;
    }
    return out;
}

bool pin_calling_thread(const cpu_set_t &set) {
    return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

cpu_set_t allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
    return set;
}

cpu_set_t cpus_without(const cpu_set_t &from, const cpu_set_t &taken) {
    cpu_set_t rest;
    // XOR keeps the CPUs in exactly one set, and AND drops those that are only in taken: {0,1,2}
    // without {2,3} goes through {0,1,3} to {0,1}.
    CPU_XOR(&rest, &from, &taken);
    CPU_AND(&rest, &rest, &from);
    return rest;
}

// CPU time the thread has used so far, or 0 if its clock cannot be read.
double thread_cpu_seconds(pthread_t thread) {
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) {
        return 0;
    }
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

namespace {

// Runs `measure` in a thread pinned to each core of the set; each returns the number of its
// events beyond the threshold and fills in its worst.
template <class Measure>
MachineProbe on_each_core(const cpu_set_t &cores, double seconds, Measure measure) {
    struct Tally {
        uint64_t beyond = 0;
        double worst_ms = 0;
    };
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &cores)) {
            cpus.push_back(c);
        }
    }
    // Sized before any thread starts, so the elements never move. Each thread writes only its own
    // entry and the entries are read after the joins, so no lock is needed.
    std::vector<Tally> tallies(cpus.size());
    std::vector<std::thread> threads;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (size_t k = 0; k < cpus.size(); ++k) {
        // k is captured by value because the loop changes it; the references stay valid because
        // all threads are joined before the function returns.
        threads.emplace_back([&, k] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpus[k], &one);
            pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
            tallies[k].beyond = measure(end, tallies[k].worst_ms);
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    MachineProbe m{seconds, static_cast<unsigned>(cpus.size())};
    for (const Tally &t : tallies) {
        // Events add up over the cores, while the worst time is the largest on any one of them.
        m.beyond += t.beyond;
        m.worst_ms = std::max(m.worst_ms, t.worst_ms);
    }
    return m;
}

double ms_between(std::chrono::steady_clock::time_point a,
                  std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

MachineProbe probe_off_cpu(const cpu_set_t &cores, double seconds, double threshold_ms) {
    return on_each_core(cores, seconds, [threshold_ms](auto end, double &worst_ms) {
        uint64_t beyond = 0;
        auto wall = std::chrono::steady_clock::now();
        double cpu = thread_cpu_seconds(pthread_self());
        while (wall < end) {
            const auto now = std::chrono::steady_clock::now();
            const double now_cpu = thread_cpu_seconds(pthread_self());
            // Wall time that the thread's CPU clock did not see: 5 ms of wall time with 2 ms of
            // CPU time means 3 ms off the core.
            const double off_ms = ms_between(wall, now) - (now_cpu - cpu) * 1e3;
            beyond += off_ms > threshold_ms ? 1 : 0;
            worst_ms = std::max(worst_ms, off_ms);
            wall = now;
            cpu = now_cpu;
        }
        return beyond;
    });
}

MachineProbe probe_wakeups(const cpu_set_t &cores, double seconds, long sleep_us,
                           double threshold_ms) {
    return on_each_core(cores, seconds, [sleep_us, threshold_ms](auto end, double &worst_ms) {
        uint64_t beyond = 0;
        // nanosleep accepts less than 1,000,000,000 ns here, so sleep_us must stay below
        // 1,000,000.
        const timespec pause{0, sleep_us * 1000};
        for (auto before = std::chrono::steady_clock::now(); before < end;) {
            nanosleep(&pause, nullptr);
            const auto after = std::chrono::steady_clock::now();
            // Lateness beyond the requested sleep: 130 microseconds elapsed for a sleep of 50
            // gives 0.08 ms.
            const double late_ms = ms_between(before, after) - sleep_us / 1e3;
            beyond += late_ms > threshold_ms ? 1 : 0;
            worst_ms = std::max(worst_ms, late_ms);
            before = after;
        }
        return beyond;
    });
}

CpuTimes read_cpu_times() {
    std::ifstream f("/proc/stat");
    std::string cpu;
    unsigned long long v[8] = {};
    // The first line holds the totals of all CPUs, with steal as the eighth value. The guest
    // columns after it are left out because user and nice time already include them.
    f >> cpu >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7];
    CpuTimes t;
    for (unsigned long long x : v) {
        t.total += x;
    }
    t.steal = v[7];
    return t;
}

double steal_share(const CpuTimes &before, const CpuTimes &after) {
    const unsigned long long total = after.total - before.total;
    // 20 stolen ticks out of 1,000 give 0.02. If no tick passed between the snapshots, the share
    // is 0.
    return total ? static_cast<double>(after.steal - before.steal) / total : 0;
}

CompetingLoad::CompetingLoad(unsigned threads, const cpu_set_t &cores,
                             std::chrono::duration<double> limit) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
    for (unsigned k = 0; k < threads; ++k) {
        // The deadline and the cores are copied because the threads outlive the constructor. They
        // also read stop_ through this, so the object must stay in place while they run.
        workers_.emplace_back([this, end, cores] {
            pthread_setaffinity_np(pthread_self(), sizeof(cores), &cores);
            std::vector<uint64_t> buf(1 << 17);  // 1 MiB: keeps the caches busy as well
            uint64_t x = 1;
            while (!stop_.load(std::memory_order_relaxed) &&
                   std::chrono::steady_clock::now() < end) {
                // A step of 8 words is 64 bytes, giving 16,384 writes per pass. The stop flag and
                // the deadline are checked only between passes.
                for (size_t i = 0; i < buf.size(); i += 8) {
                    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
                    buf[i] += x;
                }
            }
        });
    }
}

void CompetingLoad::stop() {
    stop_ = true;
    for (std::thread &t : workers_) {
        // Skips threads already joined, so calling stop() again does no harm.
        if (t.joinable()) {
            t.join();
        }
    }
}

}  // namespace iqbench
