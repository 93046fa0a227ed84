#include "bench_env.h"

#include <time.h>

#include <cstdint>
#include <stdexcept>

namespace iqbench {

namespace {

unsigned parse_cpu(const std::string &text) {
    size_t used = 0;
    const unsigned long v = std::stoul(text, &used);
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
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t dash = item.find('-');
        try {
            const unsigned lo = parse_cpu(item.substr(0, dash));
            const unsigned hi = dash == std::string::npos ? lo : parse_cpu(item.substr(dash + 1));
            if (hi < lo) {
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

double thread_cpu_seconds(pthread_t thread) {
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) {
        return 0;
    }
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

CompetingLoad::CompetingLoad(unsigned threads, const cpu_set_t &cores,
                             std::chrono::duration<double> limit) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
    for (unsigned k = 0; k < threads; ++k) {
        workers_.emplace_back([this, end, cores] {
            pthread_setaffinity_np(pthread_self(), sizeof(cores), &cores);
            std::vector<uint64_t> buf(1 << 17);  // 1 MiB: keeps the caches busy as well
            uint64_t x = 1;
            while (!stop_.load(std::memory_order_relaxed) &&
                   std::chrono::steady_clock::now() < end) {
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
        if (t.joinable()) {
            t.join();
        }
    }
}

}  // namespace iqbench
