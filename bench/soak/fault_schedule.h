// The soak's faults, injected one at a time, each kind in turn, for the run's duration. Each
// fault runs from its injection to its end (a fault with a span, such as the board's 2 s of
// silence, ends when it is switched off), and its window lasts until the system has
// recovered: the first correct RX burst, a correct reading of every channel and the first
// probe command carried out after the end, whichever of them the fault touches (bounded at 10 s),
// plus a short guard. Between two windows the site runs without a fault for a while.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "iq_host.h"
#include "site_checks.h"
#include "soak_events.h"
#include "soak_site.h"

namespace soak {

struct SoakParts {
    SoakSite &site;
    IqHost &host;
    SiteChecks &checks;
};

// What one injection took: recovery times in seconds from the fault's end (negative: that
// stream is not among the fault's).
struct FaultRun {
    std::string kind;
    FaultWindow window;
    double rx_recovery = -1;
    double reading_recovery = -1;
    double command_recovery = -1;
    bool recovered = true;
};

class FaultSchedule {
  public:
    explicit FaultSchedule(SoakParts parts);

    // Injects faults until `until` (and every kind at least once), each followed by a quiet
    // span; `quiet_point` runs after each
    // window (the run's quiet moments, where the drift is sampled).
    void run(TimePoint until, const std::function<void()> &quiet_point);
    const std::vector<FaultRun> &runs() const { return runs_; }
    std::vector<FaultWindow> windows() const;
    static std::vector<std::string> kinds();

  private:
    struct Kind {
        const char *name;
        bool rx, readings, commands;  // what the fault touches
        std::function<void(SoakParts &)> inject;
    };
    static const std::vector<Kind> &table();
    FaultRun inject(const Kind &k);
    void wait_recovery(const Kind &k, FaultRun &r, TimePoint end);

    SoakParts parts_;
    std::vector<FaultRun> runs_;
};

}  // namespace soak
