#include "site_checks.h"

#include <cmath>

namespace soak {

namespace {

using namespace std::chrono_literals;

constexpr auto kProbeEvery = 1500ms;
constexpr auto kProbeLimit = 3s;
constexpr int kFirstSensorPort = 100;
constexpr int kSensorPorts = 29;

int ret_tilt(int ret) {
    return 10 * ret + 20;
}

int channel_key(const sitesim::BackendReport &r) {
    return r.id << 2 | r.type;
}

}  // namespace

SiteChecks::SiteChecks(SoakSite &site, IncidentLog &log) : site_(site), log_(log) {}

SiteChecks::~SiteChecks() {
    stop();
}

void SiteChecks::script(sitesim::SiteMcu &mcu) {
    for (int k = 0; k < kSensorPorts; ++k) {
        // Digital channels read bit 0: neighbours differ there too.
        mcu.script_sensor(static_cast<uint16_t>(kFirstSensorPort + k),
                          {static_cast<uint16_t>(1000 + 37 * k)});
    }
    for (int n = 1; n <= sitesim::kRets; ++n) {
        sitesim::RetState ret = mcu.ret(n);
        ret.tilt = static_cast<uint16_t>(ret_tilt(n));
        mcu.set_ret(n, ret);
    }
}

void SiteChecks::start() {
    running_ = true;
    good_command_ = Clock::now().time_since_epoch().count();
    thread_ = std::thread([this] { run(); });
}

void SiteChecks::stop() {
    if (!running_.exchange(false)) {
        return;
    }
    thread_.join();
    take_reports();
    take_requests();
    std::lock_guard lock(mu_);
    expire_probes(Clock::now(), true);
    // Channels silent since their last reading.
    const TimePoint now = Clock::now();
    for (auto &[key, ch] : channels_) {
        const double gap = seconds_between(ch.last, now);
        if (gap > 2 * kReadingPeriodSeconds + 1) {
            log_.add(Loss::ReadingsLost,
                     static_cast<uint64_t>(std::floor(gap / kReadingPeriodSeconds)) - 1, ch.last,
                     now);
        }
    }
}

void SiteChecks::lock_values() {
    std::lock_guard lock(mu_);
    locked_ = true;
}

void SiteChecks::probe_now() {
    std::lock_guard lock(mu_);
    probe_asked_ = true;
}

SiteFigures SiteChecks::figures() const {
    std::lock_guard lock(mu_);
    SiteFigures f = fig_;
    f.channels = channels_.size();
    return f;
}

void SiteChecks::run() {
    TimePoint next_probe = Clock::now() + kProbeEvery;
    while (running_) {
        std::this_thread::sleep_for(100ms);
        bool asked = false;
        {
            std::lock_guard lock(mu_);
            asked = std::exchange(probe_asked_, false);
        }
        if (asked || Clock::now() >= next_probe) {
            send_probe();
            next_probe = Clock::now() + kProbeEvery;
        }
        take_reports();
        take_requests();
        std::lock_guard lock(mu_);
        expire_probes(Clock::now(), false);
    }
}

std::array<uint8_t, 8> SiteChecks::command_of(const Probe &p) {
    if (p.radio_state) {
        return {
            4, static_cast<uint8_t>(p.value & 1), static_cast<uint8_t>(p.value >> 1), 0, 0, 0, 0,
            0};
    }
    return {0, static_cast<uint8_t>(p.value), 3, 0, 0, 0, 0, 0};
}

void SiteChecks::send_probe() {
    Probe p{};
    {
        std::lock_guard lock(mu_);
        const uint64_t seq = probe_seq_++;
        p.radio_state = seq % 2 == 0;
        // Radio state: on and alarm as bits 0 and 1, so that two probes in a row differ.
        p.value = p.radio_state ? static_cast<int>(seq / 2 % 4)
                                : static_cast<int>(seq / 2 % sitesim::kRets) + 1;
    }
    const std::array<uint8_t, 8> command = command_of(p);
    site_.site().backend().send_command(command);  // waits for the backend's pace
    p.sent = Clock::now();
    std::lock_guard lock(mu_);
    ++fig_.sent[p.radio_state ? 0 : 1];
    probes_.push_back(p);
}

void SiteChecks::settle(const Probe &p, TimePoint at) {
    ++fig_.commands;
    ++fig_.done[p.radio_state ? 0 : 1];
    good_command_ = at.time_since_epoch().count();
}

void SiteChecks::take_reports() {
    const std::vector<sitesim::BackendReport> reports = site_.site().backend().reports();
    std::lock_guard lock(mu_);
    for (size_t i = reports_seen_; i < reports.size(); ++i) {
        const sitesim::BackendReport &r = reports[i];
        if (r.type == 0 && r.id > 50 && r.id <= 50 + sitesim::kRets) {
            for (auto it = probes_.begin(); it != probes_.end(); ++it) {
                if (!it->radio_state && it->value == r.id - 50 && r.at >= it->sent - 1ms) {
                    if (r.bytes[6] == ret_tilt(it->value)) {
                        settle(*it, r.at);
                        probes_.erase(it);
                    }
                    break;
                }
            }
        } else if (r.type != 2) {
            see_reading(r);
        }
    }
    reports_seen_ = reports.size();
}

void SiteChecks::see_reading(const sitesim::BackendReport &r) {
    const int key = channel_key(r);
    auto it = channels_.find(key);
    if (it == channels_.end()) {
        if (locked_) {
            log_.add(Loss::ReadingsWrong, 1, r.at, r.at);  // a channel the quiet start never had
        } else {
            channels_[key] = {r.value, r.at, r.at};
        }
        return;
    }
    Channel &ch = it->second;
    const double gap = seconds_between(ch.last, r.at);
    if (gap > 2 * kReadingPeriodSeconds + 1) {
        log_.add(Loss::ReadingsLost,
                 static_cast<uint64_t>(std::lround(gap / kReadingPeriodSeconds)) - 1, ch.last,
                 r.at);
    }
    ch.last = r.at;
    if (r.value != ch.value) {
        if (locked_) {
            log_.add(Loss::ReadingsWrong, 1, r.at, r.at);
            note_wrong(r, ch.value);
        } else {
            ch.value = r.value;  // still settling in the quiet start
        }
        return;
    }
    ++fig_.readings;
    ch.last_good = r.at;
}

void SiteChecks::note_wrong(const sitesim::BackendReport &r, int32_t expected) {
    if (wrong_readings_.size() >= 5) {
        return;
    }
    std::string owner;
    for (const auto &[key, ch] : channels_) {
        if (ch.value == r.value && key != channel_key(r)) {
            owner += (owner.empty() ? " (the value of id " : ", ") + std::to_string(key >> 2) +
                     " type " + std::to_string(key & 3);
        }
    }
    wrong_readings_.push_back("id " + std::to_string(r.id) + " type " + std::to_string(r.type) +
                              ": " + std::to_string(r.value) + " for " + std::to_string(expected) +
                              (owner.empty() ? "" : owner + ")"));
}

std::vector<std::string> SiteChecks::wrong_readings() const {
    std::lock_guard lock(mu_);
    return wrong_readings_;
}

bool SiteChecks::readings_good_since(TimePoint t) const {
    std::lock_guard lock(mu_);
    for (const auto &[key, ch] : channels_) {
        if (ch.last_good <= t) {
            return false;
        }
    }
    return !channels_.empty();
}

void SiteChecks::take_requests() {
    const std::vector<sitesim::McuRequest> log = site_.site().mcu().requests();
    std::lock_guard lock(mu_);
    for (size_t i = requests_seen_; i < log.size(); ++i) {
        const sitesim::McuRequest &q = log[i];
        if (q.function != 0x06) {
            continue;
        }
        if (q.addr == sitesim::kRegRetTiltSet && q.value == kStrangerTilt) {
            log_.add(Loss::StrangerObeyed, 1, q.at, q.at);
        } else if (q.addr == sitesim::kRegRadioOn) {
            radio_on_ = q.value;
        } else if (q.addr == sitesim::kRegRadioAlarm && radio_on_ >= 0) {
            settle_radio_state(radio_on_ | q.value << 1, q.at);
            radio_on_ = -1;
        }
    }
    requests_seen_ = log.size();
}

// The oldest radio-state probe waiting for these two register writes.
void SiteChecks::settle_radio_state(int value, TimePoint at) {
    for (auto it = probes_.begin(); it != probes_.end(); ++it) {
        if (it->radio_state && it->value == value) {
            settle(*it, at);
            probes_.erase(it);
            return;
        }
    }
}

void SiteChecks::expire_probes(TimePoint now, bool at_end) {
    for (auto it = probes_.begin(); it != probes_.end();) {
        if (now - it->sent > kProbeLimit) {
            log_.add(Loss::CommandsLost, 1, it->sent, now);
            it = probes_.erase(it);
        } else if (at_end) {
            it = probes_.erase(it);  // sent too late to be judged
        } else {
            ++it;
        }
    }
}

}  // namespace soak
