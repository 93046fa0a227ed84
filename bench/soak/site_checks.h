// The site daemon as the backend sees it, checked while the soak runs:
//   - readings: each channel's value must stay the one it had in the quiet start of the run
//     (every sensor is scripted to a value of its own, so a reading that moves to another
//     channel shows), and come once per period;
//   - commands: the backend sends a probe every 1.5 s, a radio-state command (its on and alarm
//     values must reach the microcontroller's registers 77 and 78) or a get tilt of a RET (its
//     reply must carry the RET's tilt), and each must take effect within 3 s;
//   - the stranger's flood: its set-tilt commands must never reach the microcontroller.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "soak_events.h"
#include "soak_site.h"

namespace soak {

// Every sensor channel of the soak's configuration reports at this period.
inline constexpr int kReadingPeriodSeconds = 2;

struct SiteFigures {
    uint64_t readings = 0;  // correct ones
    uint64_t commands = 0;  // probes that took effect
    uint64_t sent[2] = {};  // probes sent: radio state, get tilt
    uint64_t done[2] = {};  // of them, carried out
    uint64_t channels = 0;  // channels seen reporting
};

class SiteChecks {
  public:
    SiteChecks(SoakSite &site, IncidentLog &log);
    ~SiteChecks();  // stop()
    SiteChecks(const SiteChecks &) = delete;
    SiteChecks &operator=(const SiteChecks &) = delete;

    // Scripts the microcontroller's sensors and RETs; call before the daemon starts.
    static void script(sitesim::SiteMcu &mcu);
    void start();
    // From now on a reading must match its channel's first value.
    void lock_values();
    // A radio-state probe at once (at the end of a fault, for its recovery time).
    void probe_now();
    void stop();

    // Every channel has had a correct reading since `t`.
    bool readings_good_since(TimePoint t) const;
    TimePoint last_good_command() const { return TimePoint(Clock::duration(good_command_)); }
    SiteFigures figures() const;
    std::vector<std::string> wrong_readings() const;  // the first few, described

  private:
    struct Probe {
        TimePoint sent;
        bool radio_state;  // else get tilt
        int value;         // on (bit 0) and alarm (bit 1), or the RET number
    };
    struct Channel {
        int32_t value;
        TimePoint last;
        TimePoint last_good;
    };
    void run();
    void send_probe();
    void take_reports();
    void take_requests();
    void expire_probes(TimePoint now, bool at_end);
    void see_reading(const sitesim::BackendReport &r);
    static std::array<uint8_t, 8> command_of(const Probe &p);
    void settle(const Probe &p, TimePoint at);
    void settle_radio_state(int value, TimePoint at);
    void note_wrong(const sitesim::BackendReport &r, int32_t expected);

    SoakSite &site_;
    IncidentLog &log_;
    mutable std::mutex mu_;
    std::map<int, Channel> channels_;  // by id << 2 | type
    bool locked_ = false;
    std::vector<Probe> probes_;
    size_t reports_seen_ = 0;
    size_t requests_seen_ = 0;
    uint64_t probe_seq_ = 0;
    int radio_on_ = -1;  // register 77 as last written, until register 78 follows
    bool probe_asked_ = false;
    SiteFigures fig_;
    std::vector<std::string> wrong_readings_;
    std::atomic<Clock::rep> good_command_{0};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace soak
