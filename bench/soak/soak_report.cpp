#include "soak_report.h"

#include <algorithm>
#include <array>
#include <map>

namespace soak {

namespace {

using Totals = std::array<uint64_t, kLossKinds>;

uint64_t &at(Totals &t, Loss kind) {
    return t[static_cast<int>(kind)];
}
uint64_t of(const Totals &t, Loss kind) {
    return t[static_cast<int>(kind)];
}

// The window an incident falls in (its span overlaps the window), or nullptr.
const FaultRun *window_of(const Incident &i, const std::vector<FaultRun> &runs) {
    for (const FaultRun &r : runs) {
        if (i.since <= r.window.end && i.at >= r.window.start) {
            return &r;
        }
    }
    return nullptr;
}

struct Split {
    Totals outside{};
    std::map<std::string, Totals> inside;  // by fault kind
};

Split split(const SoakOutcome &o) {
    Split s;
    for (const Incident &i : o.incidents) {
        const FaultRun *r = window_of(i, o.runs);
        at(r != nullptr ? s.inside[r->kind] : s.outside, i.kind) += i.count;
    }
    return s;
}

struct Recovery {
    int injected = 0;
    int unrecovered = 0;
    double sum[3] = {};
    double max[3] = {};
    int seen[3] = {};
    void add(const FaultRun &r) {
        ++injected;
        unrecovered += r.recovered ? 0 : 1;
        const double v[3] = {r.rx_recovery, r.reading_recovery, r.command_recovery};
        for (int k = 0; k < 3; ++k) {
            if (v[k] >= 0) {
                sum[k] += v[k];
                max[k] = std::max(max[k], v[k]);
                ++seen[k];
            }
        }
    }
    double worst() const { return std::max({max[0], max[1], max[2]}); }
};

std::string recovery_text(const Recovery &r, int k) {
    if (r.seen[k] == 0) {
        return "      -      ";
    }
    char buf[40];
    snprintf(buf, sizeof(buf), "%6.0f/%-6.0f", 1e3 * r.sum[k] / r.seen[k], 1e3 * r.max[k]);
    return buf;
}

std::string losses_text(const Totals &t) {
    std::string text;
    for (int k = 0; k < kLossKinds; ++k) {
        if (t[k] != 0) {
            text += (text.empty() ? "" : ", ") + std::to_string(t[k]) + " " +
                    loss_name(static_cast<Loss>(k));
        }
    }
    return text.empty() ? "nothing" : text;
}

void print_faults(FILE *out, const SoakOutcome &o, const Split &s,
                  std::map<std::string, Recovery> &rec) {
    for (const FaultRun &r : o.runs) {
        rec[r.kind].add(r);
    }
    fprintf(out,
            "faults (recovery from the fault's end, mean/max ms: first correct RX burst, "
            "a correct reading of every channel, a probe command carried out):\n");
    for (const std::string &kind : FaultSchedule::kinds()) {
        const Recovery &r = rec[kind];
        const auto in = s.inside.find(kind);
        fprintf(out, "  %-18s %3d injected %s  rx %s reading %s command %s\n", kind.c_str(),
                r.injected, r.unrecovered ? "(NOT RECOVERED)" : "", recovery_text(r, 0).c_str(),
                recovery_text(r, 1).c_str(), recovery_text(r, 2).c_str());
        if (in != s.inside.end()) {
            fprintf(out, "  %-18s     inside its windows: %s\n", "",
                    losses_text(in->second).c_str());
        }
    }
}

struct Drift {
    int threads[2] = {};
    int fds[2] = {};
    long rss[2] = {};
    long self_heap = 0;
};

Drift drift_of(const std::vector<QuietSample> &q) {
    Drift d;
    if (q.size() < 2) {
        return d;
    }
    const QuietSample &a = q.front();
    const QuietSample &b = q.back();
    d.threads[0] = b.self.threads - a.self.threads;
    d.threads[1] = b.daemon.threads - a.daemon.threads;
    d.fds[0] = b.self.fds - a.self.fds;
    d.fds[1] = b.daemon.fds - a.daemon.fds;
    d.rss[0] = b.self.rss_kib - a.self.rss_kib;
    d.rss[1] = b.daemon.rss_kib - a.daemon.rss_kib;
    d.self_heap = b.self_heap_kib - a.self_heap_kib;
    return d;
}

uint64_t host_cycles(const SoakOutcome &o) {
    return o.host.starts + o.host.opens;
}

bool drift_ok(const Drift &d, const DriftBounds &b, uint64_t cycles) {
    return d.threads[0] <= b.threads && d.threads[1] <= b.threads && d.fds[0] <= b.fds &&
           d.fds[1] <= b.fds && d.self_heap <= b.self_heap_bound(cycles) &&
           d.rss[1] <= b.daemon_rss_kib;
}

double per_cycle(long kib, uint64_t cycles) {
    return cycles ? static_cast<double>(kib) / static_cast<double>(cycles) : 0.0;
}

void print_drift(FILE *out, const SoakOutcome &o, const Drift &d, const DriftBounds &b) {
    if (o.quiet.empty()) {
        return;
    }
    const QuietSample &a = o.quiet.front();
    const QuietSample &z = o.quiet.back();
    fprintf(out, "drift over %zu quiet samples (%.0f s to %.0f s), first -> last:\n",
            o.quiet.size(), a.at, z.at);
    const char *names[2] = {"host (soak)", "daemon"};
    const ProcessSample *first[2] = {&a.self, &a.daemon};
    const ProcessSample *last[2] = {&z.self, &z.daemon};
    // The host is judged on its heap in use (next line), the daemon on its resident size.
    const std::string rss_bound[2] = {"", "; bound +" + std::to_string(b.daemon_rss_kib)};
    for (int k = 0; k < 2; ++k) {
        fprintf(out,
                "  %-12s threads %d -> %d (%+d), descriptors %d -> %d (%+d), RSS %ld -> %ld KiB "
                "(%+ld%s)\n",
                names[k], first[k]->threads, last[k]->threads, d.threads[k], first[k]->fds,
                last[k]->fds, d.fds[k], first[k]->rss_kib, last[k]->rss_kib, d.rss[k],
                rss_bound[k].c_str());
    }
    fprintf(out,
            "  host (soak)  heap in use %ld -> %ld KiB (%+ld; %+.0f KiB a cycle; bound %+ld)\n",
            a.self_heap_kib, z.self_heap_kib, d.self_heap, per_cycle(d.self_heap, host_cycles(o)),
            b.self_heap_bound(host_cycles(o)));
    long peak = 0;
    for (const QuietSample &q : o.quiet) {
        peak = std::max(peak, q.self.rss_kib);
    }
    const unsigned long long cycles = host_cycles(o);
    fprintf(out,
            "  host RSS peak at a quiet moment %ld KiB; %llu starts and %llu opens after the "
            "first (%+.0f KiB a cycle)\n",
            peak, static_cast<unsigned long long>(o.host.starts),
            static_cast<unsigned long long>(o.host.opens), per_cycle(d.rss[0], cycles));
}

// Samples the system lost outside the windows: gaps the kernel's drop counter does not explain.
uint64_t system_rx_loss(const Totals &t) {
    const uint64_t lost = of(t, Loss::RxSamplesLost);
    const uint64_t kernel = of(t, Loss::RxSamplesKernel);
    return lost > kernel ? lost - kernel : 0;
}

// Everything outside the windows counts, but RX gaps the kernel's drops explain.
uint64_t counted_outside(const Totals &t) {
    uint64_t n = system_rx_loss(t);
    for (int k = 0; k < kLossKinds; ++k) {
        const Loss kind = static_cast<Loss>(k);
        if (kind != Loss::RxSamplesLost && kind != Loss::RxSamplesKernel) {
            n += t[k];
        }
    }
    return n;
}

uint64_t wrong_anywhere(const Split &s, Loss kind) {
    uint64_t n = of(s.outside, kind);
    for (const auto &[k, t] : s.inside) {
        n += of(t, kind);
    }
    return n;
}

}  // namespace

bool print_report(FILE *out, const SoakOutcome &o, const DriftBounds &bounds) {
    const Split s = split(o);
    std::map<std::string, Recovery> rec;
    fprintf(out, "\n== site soak, %.0f s\n", o.seconds);
    fprintf(out,
            "radio host: %llu RX bursts (%llu samples a plane) correct, %llu TX bursts written "
            "(%llu skipped, the writer behind real time; %.0f us a call, %.0f us of it on the "
            "CPU), the board checked %llu TX "
            "frames (%llu written); %llu board-time reads, %llu gain checks, %llu watchdog "
            "restarts%s%s\n",
            static_cast<unsigned long long>(o.host.rx_bursts),
            static_cast<unsigned long long>(o.host.rx_samples),
            static_cast<unsigned long long>(o.host.tx_bursts),
            static_cast<unsigned long long>(o.host.tx_skipped),
            o.host.tx_bursts ? 1e6 * o.host.write_seconds / o.host.tx_bursts : 0.0,
            o.host.tx_bursts ? 1e6 * o.host.write_cpu_seconds / o.host.tx_bursts : 0.0,
            static_cast<unsigned long long>(o.sink.frames_checked),
            static_cast<unsigned long long>(o.host.tx_samples),
            static_cast<unsigned long long>(o.host.time_reads),
            static_cast<unsigned long long>(o.host.gain_checks),
            static_cast<unsigned long long>(o.host.watchdog_restarts),
            o.host_failure.empty() ? "" : "; first failed call: ", o.host_failure.c_str());
    fprintf(out,
            "site: %llu correct readings from %llu channels; probe commands carried out: radio "
            "state %llu of %llu, get tilt %llu of %llu; daemon %s\n",
            static_cast<unsigned long long>(o.site.readings),
            static_cast<unsigned long long>(o.site.channels),
            static_cast<unsigned long long>(o.site.done[0]),
            static_cast<unsigned long long>(o.site.sent[0]),
            static_cast<unsigned long long>(o.site.done[1]),
            static_cast<unsigned long long>(o.site.sent[1]),
            o.daemon_alive ? "running" : "ENDED (crash)");
    for (const std::string &w : o.wrong_bursts) {
        fprintf(out, "  wrong RX burst: %s\n", w.c_str());
    }
    for (const std::string &w : o.wrong_readings) {
        fprintf(out, "  wrong reading: %s\n", w.c_str());
    }
    print_faults(out, o, s, rec);
    fprintf(out, "outside every fault window: %s\n", losses_text(s.outside).c_str());
    const Drift d = drift_of(o.quiet);
    print_drift(out, o, d, bounds);

    int unrecovered = 0;
    double worst = 0;
    for (const auto &[kind, r] : rec) {
        unrecovered += r.unrecovered;
        worst = std::max(worst, r.worst());
    }
    const uint64_t outside = counted_outside(s.outside);
    const uint64_t wrong =
        wrong_anywhere(s, Loss::RxSamplesWrong) + wrong_anywhere(s, Loss::TxSamplesWrong);
    const bool ok = !o.hung && o.daemon_alive && unrecovered == 0 && outside == 0 && wrong == 0 &&
                    drift_ok(d, bounds, host_cycles(o)) && o.host.rx_bursts > 0 &&
                    o.sink.frames_checked > 0 && o.site.readings > 0;
    fprintf(out,
            "site_soak %s: %.0f s, %zu faults of %zu kinds (%d not recovered, worst recovery "
            "%.0f ms); outside fault windows: RX samples lost by the system %llu, RX samples "
            "wrong %llu, TX frames wrong %llu, TX packets lost %llu, TX bursts skipped (writer "
            "held behind) %llu, readings lost %llu wrong %llu, commands lost %llu, all counted "
            "%llu; RX samples lost to kernel socket drops (the machine's, not counted) %llu; "
            "wrong samples anywhere %llu; drift host/daemon threads %+d/%+d fds %+d/%+d, host "
            "heap %+ld KiB, RSS host/daemon %+ld/%+ld KiB; %s\n",
            ok ? "PASS" : "FAIL", o.seconds, o.runs.size(), rec.size(), unrecovered, 1e3 * worst,
            static_cast<unsigned long long>(system_rx_loss(s.outside)),
            static_cast<unsigned long long>(of(s.outside, Loss::RxSamplesWrong)),
            static_cast<unsigned long long>(of(s.outside, Loss::TxSamplesWrong)),
            static_cast<unsigned long long>(of(s.outside, Loss::TxPacketsLost)),
            static_cast<unsigned long long>(of(s.outside, Loss::TxBurstsSkipped)),
            static_cast<unsigned long long>(of(s.outside, Loss::ReadingsLost)),
            static_cast<unsigned long long>(of(s.outside, Loss::ReadingsWrong)),
            static_cast<unsigned long long>(of(s.outside, Loss::CommandsLost)),
            static_cast<unsigned long long>(outside),
            static_cast<unsigned long long>(of(s.outside, Loss::RxSamplesKernel)),
            static_cast<unsigned long long>(wrong), d.threads[0], d.threads[1], d.fds[0], d.fds[1],
            d.self_heap, d.rss[0], d.rss[1],
            o.hung ? "HANG" : (o.daemon_alive ? "no crash, no hang" : "daemon CRASHED"));
    return ok;
}

}  // namespace soak
