#include "process_watch.h"

#include <unistd.h>

#include <fstream>
#include <string>

#include "process_counts.h"

namespace soak {

namespace {

using namespace std::chrono_literals;

long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kib = -1;
            in >> kib;
            return kib;
        }
        in.ignore(4096, '\n');
    }
    return -1;
}

}  // namespace

ProcessSample sample_process(pid_t pid) {
    if (pid <= 0) {
        return {};
    }
    return {ecpri_test::settled_thread_count(pid),
            ecpri_test::listed_entries("/proc/" + std::to_string(pid) + "/fd"), rss_kib(pid)};
}

long own_heap_in_use_kib() {
    return static_cast<long>(ecpri_test::heap_in_use() / 1024);
}

ProcessWatch::ProcessWatch(SoakSite &site, IncidentLog &log) : site_(site), log_(log) {}

ProcessWatch::~ProcessWatch() {
    stop();
}

void ProcessWatch::start() {
    running_ = true;
    seen_ = site_.sink_totals();
    thread_ = std::thread([this] { run(); });
}

void ProcessWatch::stop() {
    if (running_.exchange(false)) {
        thread_.join();
        take_sink();
    }
}

void ProcessWatch::run() {
    while (running_) {
        std::this_thread::sleep_for(100ms);
        take_sink();
    }
}

void ProcessWatch::take_sink() {
    const SinkTotals now = site_.sink_totals();
    const TimePoint at = Clock::now();
    log_.add(Loss::TxSamplesWrong, now.frames_wrong - seen_.frames_wrong, at - 100ms, at);
    log_.add(Loss::TxPacketsLost, now.seq_gaps - seen_.seq_gaps, at - 100ms, at);
    seen_ = now;
}

void ProcessWatch::quiet_point() {
    QuietSample q{seconds_between(t0_, Clock::now()), sample_process(getpid()),
                  sample_process(site_.daemon_pid()), own_heap_in_use_kib()};
    std::lock_guard lock(mu_);
    quiet_.push_back(q);
}

std::vector<QuietSample> ProcessWatch::quiet() const {
    std::lock_guard lock(mu_);
    return quiet_;
}

}  // namespace soak
