// The soak's report: per fault kind, the injections, recovery times and what was lost inside
// the fault's windows; what was lost or wrong outside every window; the drift of threads,
// descriptors and resident memory; and the verdict, with a one-line summary last.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "fault_schedule.h"
#include "iq_host.h"
#include "process_watch.h"
#include "site_checks.h"
#include "soak_events.h"
#include "soak_site.h"

namespace soak {

// Drift allowed between the first and the last quiet sample. The host's heap in use may grow
// by a fixed allowance and a little for each start or open of the run (the cycles allocate
// afresh what they freed; a leak grows with them).
struct DriftBounds {
    int threads = 0;
    int fds = 0;
    // The soak's own process is judged on its heap in use: its resident size also holds the
    // in-process simulated boards' rings as they fill and what the allocator keeps for reuse.
    // The daemon, a process of its own, is judged on its resident size.
    long self_heap_kib = 2 * 1024;
    long self_heap_kib_per_cycle = 256;
    long daemon_rss_kib = 1024;
    long self_heap_bound(uint64_t cycles) const {
        return self_heap_kib + self_heap_kib_per_cycle * static_cast<long>(cycles);
    }
};

struct SoakOutcome {
    double seconds = 0;
    std::vector<FaultRun> runs;
    std::vector<Incident> incidents;
    std::vector<QuietSample> quiet;
    IqHostFigures host;
    std::string host_failure;
    std::vector<std::string> wrong_bursts;
    std::vector<std::string> wrong_readings;
    SiteFigures site;
    SinkTotals sink;
    bool daemon_alive = true;
    bool hung = false;
};

// Prints the report; true when the run passed.
bool print_report(FILE *out, const SoakOutcome &o, const DriftBounds &bounds);

}  // namespace soak
