// site_soak: the whole site on loopback, in network namespaces of its own (root), for a given
// time under faults: the radio host (libsdrtarvo loaded with dlopen) streaming two channels
// both ways at 30.72 MS/s with every sample checked, reading the board time and setting and
// reading gains; the site daemon polling the simulated microcontroller and taking the
// backend's commands; and, one after another, the faults of the simulated peers and the
// host's stop/start and close/open cycles. Prints per fault kind the injections, recovery
// times and losses, what was lost or wrong outside the fault windows, the drift of threads,
// descriptors and memory, and a one-line summary last. Exit status 0 when the run passed.
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "built_library.h"
#include "fault_schedule.h"
#include "iq_host.h"
#include "process_watch.h"
#include "program_cli.h"
#include "quiet_stdout.h"
#include "sdr_calls.h"
#include "site_checks.h"
#include "site_run.h"
#include "soak_report.h"
#include "soak_site.h"

namespace {

using namespace std::chrono_literals;
using soak::Clock;

constexpr auto kWarmUp = 6s;      // quiet start: every channel reports, its value is kept
constexpr auto kFinalQuiet = 4s;  // after the last fault
constexpr auto kHangMargin = 180s;

struct Options {
    int duration = 600;
};

// Parses the command line: nothing when the run goes on, else the exit status (after --help,
// --version or a usage error, printed already).
std::optional<int> parse(int argc, char **argv, Options &o) {
    program_cli::App app("site_soak",
                         "Soak of the whole site on loopback under faults: the radio host "
                         "streaming through\nlibsdrtarvo, the site daemon and its peers, the "
                         "faults one after another. Needs\nroot (namespaces of its own).");
    program_cli::add_number(app, "--duration", o.duration, 20, 24 * 3600,
                            "run time in seconds (600)");
    bool ci = false;
    app.add_flag("--ci", ci, "the 60 s form for CI (--duration 60)");
    if (const auto status = app.parse_command_line(argc, argv)) {
        return status;
    }
    if (ci) {
        o.duration = 60;
    }
    return std::nullopt;
}

std::string soak_config() {
    return siterun::config_file(SITE_CONFIG, [](json_object *root) {
        json_object_object_foreach(root, key, val) {
            if (std::string(key).rfind("Sensor_", 0) == 0) {
                json_object_object_add(val, "Time",
                                       json_object_new_int(soak::kReadingPeriodSeconds));
            }
        }
        siterun::set_key(root, "Alarm_RET", "State", "OFF");
    });
}

// Ends the process when the run has not finished long after its time: a hang.
class HangGuard {
  public:
    HangGuard(FILE *out, std::chrono::seconds limit)
        : thread_([this, out, limit] {
              std::unique_lock lock(mu_);
              if (!cv_.wait_for(lock, limit, [&] { return done_; })) {
                  fprintf(out, "site_soak FAIL: HANG, the run did not end within %lld s\n",
                          static_cast<long long>(limit.count()));
                  fflush(out);
                  _exit(3);
              }
          }) {}
    ~HangGuard() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// A crash in the soak's process (the radio host and the loaded library live there) still
// ends the report with its summary line.
int report_fd = -1;

void on_crash(int sig) {
    char line[] = "site_soak FAIL: CRASH, signal   \n";
    line[sizeof(line) - 4] = static_cast<char>('0' + sig / 10);
    line[sizeof(line) - 3] = static_cast<char>('0' + sig % 10);
    if (write(report_fd, line, sizeof(line) - 1) < 0) {
        // nothing more can be done here
    }
    _exit(4);
}

void count_crashes(FILE *out) {
    fflush(out);
    report_fd = fileno(out);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        signal(sig, on_crash);
    }
}

int run(const Options &opt, FILE *out) {
    soak::IncidentLog log;
    soak::SoakSite site;
    soak::SiteChecks::script(site.site().mcu());
    if (!site.start_daemon(EMU_SERVICE, soak_config())) {
        fprintf(out, "site_soak FAIL: the daemon did not start\n%s\n",
                site.site().output().c_str());
        return 1;
    }
    const sdrhost::SdrLibrary &library = sdrhost::built_library();
    if (!library.ok()) {
        fprintf(out, "site_soak FAIL: %s\n", library.error().c_str());
        return 1;
    }
    soak::IqHost host(library.calls(), log, [&] { return site.radio_kernel_drops(); });
    if (const std::string failure = host.start(); !failure.empty()) {
        fprintf(out, "site_soak FAIL: the radio host did not start: %s\n", failure.c_str());
        return 1;
    }
    soak::SiteChecks checks(site, log);
    soak::ProcessWatch watch(site, log);
    checks.start();
    watch.start();
    fprintf(out, "site up: daemon pid %d, radio host streaming; %d s of faults\n",
            site.daemon_pid(), opt.duration);

    const auto t0 = Clock::now();
    std::this_thread::sleep_for(kWarmUp);
    checks.lock_values();
    watch.quiet_point();
    soak::FaultSchedule schedule({site, host, checks});
    soak::IqHostFigures last = host.figures();
    schedule.run(t0 + std::chrono::seconds(opt.duration) - kFinalQuiet, [&] {
        watch.quiet_point();
        const soak::IqHostFigures now = host.figures();
        const uint64_t written = now.tx_bursts - last.tx_bursts;
        fprintf(out, "  %5.1f s  %-18s TX %llu bursts written, %.0f us a call\n",
                soak::seconds_between(t0, Clock::now()), schedule.runs().back().kind.c_str(),
                static_cast<unsigned long long>(written),
                written ? 1e6 * (now.write_seconds - last.write_seconds) / written : 0.0);
        last = now;
    });
    std::this_thread::sleep_for(kFinalQuiet);
    watch.quiet_point();

    soak::SoakOutcome o;
    o.daemon_alive = site.daemon_running();
    checks.stop();
    watch.stop();
    o.seconds = soak::seconds_between(t0, Clock::now());
    o.host = host.figures();
    host.finish();
    o.host_failure = host.first_failure();
    o.wrong_bursts = host.wrong_bursts();
    o.runs = schedule.runs();
    o.incidents = log.all();
    o.quiet = watch.quiet();
    o.site = checks.figures();
    o.wrong_readings = checks.wrong_readings();
    o.sink = site.sink_totals();
    return soak::print_report(out, o, soak::DriftBounds{}) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    if (const auto status = parse(argc, argv, opt)) {
        return *status;
    }
    if (geteuid() != 0) {
        fprintf(stderr, "site_soak needs root (network and PID namespaces of its own)\n");
        return 2;
    }
    // The library's console lines go to /dev/null; the report keeps stdout.
    FILE *out = quiet_stdout();
    setvbuf(out, nullptr, _IOLBF, 0);
    count_crashes(out);
    HangGuard guard(out, std::chrono::seconds(opt.duration) + kHangMargin);
    try {
        return run(opt, out);
    } catch (const std::exception &e) {
        fprintf(out, "site_soak FAIL: %s\n", e.what());
        return 1;
    }
}
