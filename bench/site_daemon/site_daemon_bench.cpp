// The site daemon (profile 1, emu_service) polling every channel at Time 1 through the UART
// tunnel, the simulated board's UART core at 9,600 baud and the site microcontroller:
//   - Modbus transactions per second, and the time of one polling pass (the first to the
//     last channel read of one tick) against the wire time of the same bytes at the baud the
//     daemon programmed, taken from the UART core in the same run;
//   - CPU use of the idle daemon (every channel off) per second of wall time, against a
//     reference thread in this process that only sleeps 100 us per pass as the daemon's
//     polling loop does.
// Needs root (network and PID namespaces). Usage: site_daemon_bench [seconds, default 6]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "program_cli.h"
#include "site_run.h"
#include "uart_core.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kChannels = 29;
constexpr int kReadBytes = 8 + 7;  // request, and the reply with one register

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// utime + stime of a process, or of this thread, in seconds.
double cpu_of(const std::string &stat_path) {
    std::ifstream in(stat_path);
    std::string s((std::istreambuf_iterator<char>(in)), {});
    const size_t close = s.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::vector<std::string> f;
    size_t pos = close + 2;
    while (pos < s.size()) {
        const size_t end = s.find(' ', pos);
        f.push_back(s.substr(pos, end - pos));
        if (end == std::string::npos) {
            break;
        }
        pos = end + 1;
    }
    // f[0] is field 3 of the line (the state); utime and stime are fields 14 and 15
    return (std::stod(f[11]) + std::stod(f[12])) / sysconf(_SC_CLK_TCK);
}

void set_all_channels(json_object *root, const char *state) {
    json_object_object_foreach(root, key, val) {
        if (std::string(key).rfind("Sensor_", 0) == 0) {
            json_object_object_add(val, "State", json_object_new_string(state));
            json_object_object_add(val, "Time", json_object_new_int(1));
        }
    }
    siterun::set_key(root, "Alarm_RET", "State", "OFF");
}

// Every channel at Time 1, switched on or off; no alarm polls.
bool start_daemon(siterun::SiteRun &site, const char *state) {
    const bool started =
        site.start(EMU_SERVICE, siterun::config_file(SITE_CONFIG, [state](json_object *root) {
                       set_all_channels(root, state);
                   }));
    if (!started) {
        fprintf(stderr, "the daemon did not start\n%s", site.output().c_str());
    }
    return started;
}

bool polling(int secs) {
    siterun::SiteRun site({.firmware = 1});
    if (!start_daemon(site, "ON")) {
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    const auto log = site.mcu().requests();
    const double byte_s = std::chrono::duration<double>(site.uart()->byte_time()).count();
    // Passes: runs of channel reads (ports 100..128) that follow each other by less than
    // 300 ms; the first pass (with the firmware check and the start-up writes) is left out.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> passes;
    int reads = 0;
    for (const auto &r : log) {
        if (r.function != 0x03 || r.addr < 100 || r.addr >= 100 + kChannels) {
            continue;
        }
        ++reads;
        if (passes.empty() || r.at - passes.back().second > 300ms) {
            passes.push_back({r.at, r.at});
        } else {
            passes.back().second = r.at;
        }
    }
    if (passes.size() < 3 || log.size() < 2) {
        fprintf(stderr, "too few passes (%zu)\n", passes.size());
        return false;
    }
    double pass_sum = 0;
    for (size_t i = 1; i + 1 < passes.size(); ++i) {
        pass_sum += seconds(passes[i].second - passes[i].first);
    }
    const double pass = pass_sum / static_cast<double>(passes.size() - 2);
    // A pass spans kChannels - 1 transactions from the first request to the last.
    const double wire = (kChannels - 1) * kReadBytes * byte_s;
    const double span = seconds(log.back().at - log.front().at);
    printf("polling, every channel at Time 1, %d s, line at %u baud\n", secs, site.uart()->baud());
    printf("  transactions per second      %8.1f   (wire limit %.1f: ratio %.2f)\n",
           log.size() / span, 1.0 / (kReadBytes * byte_s),
           (log.size() / span) * kReadBytes * byte_s);
    printf("  within a pass                %8.1f   (ratio %.2f)\n", (kChannels - 1) / pass,
           ((kChannels - 1) / pass) * kReadBytes * byte_s);
    printf("  channel reads                %8d in %zu passes\n", reads, passes.size());
    printf("  pass time                    %8.1f ms (wire time %.1f ms: ratio %.2f)\n", pass * 1e3,
           wire * 1e3, pass / wire);
    return true;
}

bool idle(int secs) {
    siterun::SiteRun site({.firmware = 1});
    if (!start_daemon(site, "OFF")) {
        return false;
    }
    std::this_thread::sleep_for(2s);  // past the firmware check and the start-up writes
    const pid_t pid = site.daemon_pid();
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";

    std::atomic<bool> stop{false};
    std::atomic<double> ref_cpu{0};
    std::thread reference([&] {
        const double start = cpu_of("/proc/thread-self/stat");
        while (!stop) {
            usleep(100);
        }
        ref_cpu = cpu_of("/proc/thread-self/stat") - start;
    });
    const double start_cpu = cpu_of(stat);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    const double daemon_cpu = cpu_of(stat) - start_cpu;
    const double wall = seconds(Clock::now() - t0);
    stop = true;
    reference.join();
    printf("idle daemon, every channel off, %.1f s\n", wall);
    printf("  CPU per second               %8.4f s (reference 100 us sleeper %.4f s: ratio %.2f)\n",
           daemon_cpu / wall, ref_cpu / wall, ref_cpu > 0 ? daemon_cpu / ref_cpu.load() : 0.0);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    program_cli::App app("site_daemon_bench",
                         "The site daemon (emu_service) polling every channel through the UART "
                         "tunnel, and its\nidle CPU use. Needs root (network and PID "
                         "namespaces).");
    int secs = 6;
    program_cli::add_number(app, "seconds", secs, 1, 3600,
                            "polling time; the idle run takes half of it (6)");
    if (const auto status = app.parse_command_line(argc, argv)) {
        return *status;
    }
    if (geteuid() != 0) {
        printf("site_daemon_bench needs root (network and PID namespaces)\n");
        return 0;
    }
    const bool ok = polling(secs) && idle(secs / 2 > 0 ? secs / 2 : 1);
    return ok ? 0 : 1;
}
