#include "iq_host.h"

#include <math.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cstring>

#include "board_sim.h"
#include "host_session.h"
#include "ramp.h"

namespace soak {

namespace {

using namespace std::chrono_literals;

constexpr double kRate = 30.72e6;
constexpr uint32_t kBurst = 30720;  // a millisecond
constexpr uint16_t kTimeoutMs = 100;
constexpr uint64_t kStartLead = 10000;
constexpr auto kWriteAhead = 2ms;
constexpr auto kWriterSlack = 20ms;      // further behind, the writer skips ahead
constexpr auto kWatchdogQuiet = 2500ms;  // no correct RX burst for this long: start again
constexpr auto kWatchdogEscalate = 6s;   // a second time within this: close and open
constexpr int kRealtimePriority = 40;

void ask_for_realtime() {
    sched_param sp{};
    sp.sched_priority = kRealtimePriority;
    pthread_setschedparam(pthread_self(), SCHED_RR, &sp);
}

double thread_cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

int16_t to_int16(float f) {
    return static_cast<int16_t>(lrintf(f * 32768.0f));
}

// The board's ramp as complex float planes, long enough that a burst starting at any frame of
// the ramp's period reads on without wrapping.
struct RampPlanes {
    RampPlanes() : ch0(2 * size_t{kFrames}), ch1(2 * size_t{kFrames}) {
        for (uint32_t n = 0; n < kFrames; ++n) {
            const boardsim::RampFrame f = boardsim::ramp_frame(n);
            ch0[2 * n] = static_cast<int16_t>(f.i0) / 32768.0f;
            ch0[2 * n + 1] = static_cast<int16_t>(f.q0) / 32768.0f;
            ch1[2 * n] = static_cast<int16_t>(f.i1) / 32768.0f;
            ch1[2 * n + 1] = static_cast<int16_t>(f.q1) / 32768.0f;
        }
    }
    static constexpr uint32_t kFrames = boardsim::kRampPeriod + kBurst;
    const float *at0(uint64_t n) const { return &ch0[2 * (n % boardsim::kRampPeriod)]; }
    const float *at1(uint64_t n) const { return &ch1[2 * (n % boardsim::kRampPeriod)]; }
    std::vector<float> ch0, ch1;
};

const RampPlanes &ramp() {
    static const RampPlanes planes;
    return planes;
}

// Samples of a burst that differ from the ramp from frame n0 on.
uint64_t wrong_samples(const float *ch0, const float *ch1, uint64_t n0) {
    const RampPlanes &r = ramp();
    const size_t bytes = size_t{kBurst} * 2 * sizeof(float);
    if (std::memcmp(ch0, r.at0(n0), bytes) == 0 && std::memcmp(ch1, r.at1(n0), bytes) == 0) {
        return 0;
    }
    uint64_t wrong = 0;
    const float *w0 = r.at0(n0);
    const float *w1 = r.at1(n0);
    for (uint32_t j = 0; j < 2 * kBurst; ++j) {
        wrong += to_int16(ch0[j]) != to_int16(w0[j]) || to_int16(ch1[j]) != to_int16(w1[j]);
    }
    return (wrong + 1) / 2;
}

bool stamped_for(uint64_t ts, uint64_t start, uint16_t first_i0) {
    return start != 0 && ts >= start && static_cast<uint16_t>(2 * (ts - start)) == first_i0;
}

bool failed_word(uint64_t t) {
    return (t >> 32) == 0xFFFFFFFFu || (t & 0xFFFFFFFFu) == 0xFFFFFFFFu;
}

}  // namespace

IqHost::IqHost(const sdrhost::SdrCalls &calls, IncidentLog &log,
               std::function<uint64_t()> kernel_drops)
    : c_(calls), log_(log), kernel_drops_(std::move(kernel_drops)), burst_(kBurst) {
    ramp();
}

IqHost::~IqHost() {
    finish();
}

std::string IqHost::start() {
    if (!open_handle()) {
        return failure_;
    }
    start_stream();
    running_ = true;
    good_rx_ = Clock::now().time_since_epoch().count();
    threads_.emplace_back([this] { writer(); });
    threads_.emplace_back([this] { reader(); });
    threads_.emplace_back([this] { control(); });
    return {};
}

void IqHost::finish() {
    if (!running_.exchange(false)) {
        return;
    }
    cv_.notify_all();
    for (std::thread &t : threads_) {
        t.join();
    }
    threads_.clear();
    if (s_ != nullptr) {
        c_.stop(s_);
        c_.close(s_);
        s_ = nullptr;
    }
}

bool IqHost::open_handle() {
    // A start stopped by a late acknowledgement is tried again, as a host does.
    for (int attempt = 0; attempt < 3; ++attempt) {
        s_ = c_.open("");
        if (s_ == nullptr) {
            std::lock_guard lock(mu_);
            failure_ = "msdr_open";
            return false;
        }
        params_ = sdrhost::nominal_params();
        const int32_t rc = c_.set_default_start_params(s_, &params_, "");
        if (rc == 0) {
            return true;
        }
        c_.close(s_);
        s_ = nullptr;
        std::lock_guard lock(mu_);
        failure_ = "msdr_set_default_start_params " + std::to_string(rc);
    }
    return false;
}

void IqHost::start_stream() {
    const uint64_t now = c_.board_time(s_);
    {
        std::lock_guard lock(mu_);
        epoch_.previous_ts = epoch_.start_ts;
        epoch_.start_ts = now + kStartLead;
        ++epoch_.id;
        last_start_ = Clock::now();
    }
    last_time_ = now;
    c_.start(s_, &params_, epoch().start_ts);
}

IqHost::Epoch IqHost::epoch() const {
    std::lock_guard lock(mu_);
    return epoch_;
}

bool IqHost::stream_call(const std::function<void()> &call) {
    if (!paused_) {
        std::shared_lock lock(handle_mu_);
        if (s_ != nullptr) {
            call();
            return true;
        }
    }
    std::this_thread::sleep_for(1ms);
    return false;
}

void IqHost::writer() {
    ask_for_realtime();
    const RampPlanes &r = ramp();
    const uint32_t bytes = burst_ * 8;
    Epoch e;
    TimePoint t0;
    uint64_t k = 0;
    while (running_) {
        if (const Epoch now = epoch(); now.id != e.id) {
            e = now;
            t0 = Clock::now();
            k = 0;
        }
        const TimePoint due = t0 + k * 1ms - kWriteAhead;
        std::this_thread::sleep_until(due);
        if (Clock::now() > due + kWriterSlack) {
            // Skip ahead to real time.
            const uint64_t now_k = static_cast<uint64_t>((Clock::now() - t0) / 1ms);
            log_.add(Loss::TxBurstsSkipped, now_k - k, due, Clock::now());
            std::lock_guard lock(mu_);
            fig_.tx_skipped += now_k - k;
            k = now_k;
        }
        const uint64_t ts = e.start_ts + k * burst_;
        void *planes[2] = {const_cast<float *>(r.at0(ts)), const_cast<float *>(r.at1(ts))};
        int64_t rc = -1;
        const TimePoint called = Clock::now();
        const double cpu0 = thread_cpu_seconds();
        if (!stream_call([&] { rc = c_.write(s_, ts, planes, bytes, 0, nullptr, kTimeoutMs); })) {
            continue;
        }
        const double took = seconds_between(called, Clock::now());
        if (rc == bytes) {
            std::lock_guard lock(mu_);
            fig_.write_seconds += took;
            fig_.write_cpu_seconds += thread_cpu_seconds() - cpu0;
            ++fig_.tx_bursts;
            fig_.tx_samples += burst_;
        } else {
            log_.add(Loss::TxBurstsFailed, 1);
        }
        ++k;
    }
}

void IqHost::reader() {
    ask_for_realtime();
    std::vector<float> ch0(2 * size_t{burst_}), ch1(2 * size_t{burst_});
    void *planes[2] = {ch0.data(), ch1.data()};
    const uint32_t bytes = burst_ * 8;
    Epoch e;
    uint64_t next = 0;
    uint64_t kernel_seen = 0;
    while (running_) {
        uint64_t ts = 0;
        int64_t rc = -1;
        if (!stream_call([&] { rc = c_.read(s_, &ts, planes, bytes, 0, kTimeoutMs); })) {
            continue;
        }
        // The start in force once the burst is in hand (starts are made between reads).
        if (const Epoch now = epoch(); now.id != e.id) {
            e = now;
            next = e.start_ts;  // the first burst begins at the start's time
            kernel_seen = kernel_drops_();
        }
        if (rc == bytes) {
            check_rx(ch0.data(), ch1.data(), ts, e, next, kernel_seen);
        } else {
            log_.add(Loss::RxBurstsFailed, 1);
        }
    }
}

void IqHost::check_rx(const float *ch0, const float *ch1, uint64_t ts, Epoch &e, uint64_t &next,
                      uint64_t &kernel_seen) {
    const TimePoint now = Clock::now();
    const uint16_t first = static_cast<uint16_t>(to_int16(ch0[0]));
    if (!stamped_for(ts, e.start_ts, first)) {
        if (stamped_for(ts, e.previous_ts, first)) {
            log_.add(Loss::RxBurstsStale, 1);
        } else {
            log_.add(Loss::RxSamplesWrong, burst_);
            note_wrong(ts, e, first, burst_);
        }
        return;
    }
    const uint64_t n0 = ts - e.start_ts;
    if (const uint64_t wrong = wrong_samples(ch0, ch1, n0); wrong > 0) {
        log_.add(Loss::RxSamplesWrong, wrong);
        note_wrong(ts, e, first, wrong);
        return;
    }
    if (next != 0 && ts > next) {
        const uint64_t gap = ts - next;
        const uint64_t kernel = kernel_drops_();
        const bool dropped = kernel != kernel_seen;
        kernel_seen = kernel;
        const TimePoint since = TimePoint(Clock::duration(good_rx_.load()));
        // A gap the kernel dropped datagrams in is the machine's: the rest of a burst that
        // lost a datagram is given up with it.
        log_.add(Loss::RxSamplesLost, gap, since, now);
        log_.add(Loss::RxSamplesKernel, dropped ? gap : 0, since, now);
    } else if (next != 0 && ts < next) {
        log_.add(Loss::RxSamplesWrong, std::min<uint64_t>(next - ts, burst_));
    }
    next = ts + burst_;
    good_rx_ = now.time_since_epoch().count();
    std::lock_guard lock(mu_);
    ++fig_.rx_bursts;
    fig_.rx_samples += burst_;
}

void IqHost::control() {
    while (running_) {
        Action a = Action::None;
        {
            std::unique_lock lock(mu_);
            cv_.wait_for(lock, 200ms, [&] { return !running_ || action_ != Action::None; });
            a = action_;
        }
        if (!running_) {
            break;
        }
        if (a != Action::None) {
            run_action(a);
            std::lock_guard lock(mu_);
            action_ = Action::None;
            action_done_ = true;
            cv_.notify_all();
            continue;
        }
        control_step();
        watchdog();
    }
}

void IqHost::control_step() {
    if (s_ == nullptr) {
        return;
    }
    const uint64_t t = c_.board_time(s_);
    const bool time_ok = !failed_word(t) && t > last_time_;
    last_time_ = failed_word(t) ? last_time_ : t;
    if (!time_ok) {
        log_.add(Loss::BoardTimeWrong, 1);
    }
    gain_high_ = !gain_high_;
    const double tx = gain_high_ ? 20.0 : 10.0;
    const double rx = gain_high_ ? 40.0 : 30.0;
    uint64_t wrong = 0;
    for (int ch = 0; ch < 2; ++ch) {
        c_.set_tx_gain(s_, ch, tx);
        c_.set_rx_gain(s_, ch, rx);
        wrong += c_.get_tx_gain(s_, ch) != tx;
        wrong += c_.get_rx_gain(s_, ch) != rx;
    }
    log_.add(Loss::GainWrong, wrong);
    if (time_ok && wrong == 0) {
        good_control_ = Clock::now().time_since_epoch().count();
    }
    std::lock_guard lock(mu_);
    ++fig_.time_reads;
    ++fig_.gain_checks;
}

void IqHost::watchdog() {
    const TimePoint now = Clock::now();
    TimePoint since;
    {
        std::lock_guard lock(mu_);
        since = std::max(last_good_rx(), last_start_);
    }
    if (now - since < kWatchdogQuiet) {
        return;
    }
    const bool again = now - last_watchdog_ < kWatchdogEscalate;
    last_watchdog_ = now;
    {
        std::lock_guard lock(mu_);
        ++fig_.watchdog_restarts;
    }
    run_action(again ? Action::CloseOpen : Action::StopStart);
}

void IqHost::with_streams_held(const std::function<void()> &step) {
    paused_ = true;
    {
        std::unique_lock lock(handle_mu_);
        step();
    }
    paused_ = false;
}

void IqHost::run_action(Action a) {
    if (a == Action::StopStart && s_ != nullptr) {
        with_streams_held([this] {
            c_.stop(s_);
            start_stream();
        });
        std::lock_guard lock(mu_);
        ++fig_.starts;
        return;
    }
    with_streams_held([this] {
        if (s_ != nullptr) {
            c_.stop(s_);
            c_.close(s_);
            s_ = nullptr;
        }
        if (open_handle()) {
            start_stream();
        }
    });
    std::lock_guard lock(mu_);
    ++fig_.opens;
}

void IqHost::stop_start() {
    request(Action::StopStart, 30s);
}

void IqHost::close_open() {
    request(Action::CloseOpen, 60s);
}

void IqHost::request(Action a, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    action_ = a;
    action_done_ = false;
    cv_.notify_all();
    cv_.wait_for(lock, limit, [&] { return action_done_ || !running_; });
}

void IqHost::note_wrong(uint64_t ts, const Epoch &e, uint16_t first, uint64_t wrong) {
    std::lock_guard lock(mu_);
    if (wrong_bursts_.size() < 5) {
        wrong_bursts_.push_back(
            "time stamp " + std::to_string(ts) + ", start " + std::to_string(e.start_ts) +
            " (before: " + std::to_string(e.previous_ts) + "), first I0 " + std::to_string(first) +
            ", " + std::to_string(wrong) + " samples wrong");
    }
}

std::vector<std::string> IqHost::wrong_bursts() const {
    std::lock_guard lock(mu_);
    return wrong_bursts_;
}

IqHostFigures IqHost::figures() const {
    std::lock_guard lock(mu_);
    return fig_;
}

std::string IqHost::first_failure() const {
    std::lock_guard lock(mu_);
    return failure_;
}

}  // namespace soak
