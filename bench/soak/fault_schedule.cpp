#include "fault_schedule.h"

#include <thread>

namespace soak {

namespace {

using namespace std::chrono_literals;
using boardsim::FaultKind;
using boardsim::Stream;

constexpr auto kRecoveryLimit = 10s;
constexpr auto kGuard = 500ms;  // after the recovery, still the fault's window
constexpr auto kQuiet = 1s;     // between two windows

void etherbone_drop(SoakParts &p) {
    p.site.set_board_fault(Stream::EtherboneReply, {FaultKind::Drop, 0, UINT32_MAX, 0, 100});
    std::this_thread::sleep_for(2s);
    p.site.clear_board_faults();
}

void etherbone_delay(SoakParts &p) {
    p.site.set_board_fault(Stream::EtherboneReply, {FaultKind::Delay, 150, 5});
    std::this_thread::sleep_for(1500ms);
    p.site.clear_board_faults();
}

// Acknowledgements matter while the host makes register accesses: a stop and start meets
// the loss.
void rtc_ack_loss(SoakParts &p) {
    p.site.set_board_fault(Stream::RtcAck, {FaultKind::Drop, 0, 2});
    p.host.stop_start();
    p.site.clear_board_faults();
}

void board_silent(SoakParts &p) {
    p.site.set_silent(true);
    std::this_thread::sleep_for(2s);
    p.site.set_silent(false);
}

void board_restart(SoakParts &p) {
    p.site.restart_board();
}

void uart_fault(SoakParts &p, boardsim::UartFault fault) {
    p.site.site().uart()->set_fault(boardsim::UartDirection::FromPeer, fault);
    std::this_thread::sleep_for(1500ms);
    p.site.site().uart()->clear_faults();
}

void uart_stall(SoakParts &p) {
    uart_fault(p, {boardsim::UartFaultKind::Stall, 600, 1});
}

void uart_noise(SoakParts &p) {
    uart_fault(p, {boardsim::UartFaultKind::Garbage, 4, 1});
}

void mcu_fault(SoakParts &p, sitesim::McuFault fault, std::chrono::milliseconds span) {
    p.site.site().mcu().set_fault(fault);
    std::this_thread::sleep_for(span);
    p.site.site().mcu().clear_faults();
}

void mcu_exception(SoakParts &p) {
    mcu_fault(p, {sitesim::McuFaultKind::Exception, 4, -1, 3}, 1500ms);
}

void mcu_silent(SoakParts &p) {
    mcu_fault(p, {sitesim::McuFaultKind::NoAnswer}, 2s);
}

void backend_flood(SoakParts &p) {
    p.site.flood_daemon(20000, 1000ms);
}

void stop_start(SoakParts &p) {
    p.host.stop_start();
}

void close_open(SoakParts &p) {
    p.host.close_open();
}

}  // namespace

const std::vector<FaultSchedule::Kind> &FaultSchedule::table() {
    static const std::vector<Kind> kinds = {
        {"etherbone drop 1%", true, true, true, etherbone_drop},
        {"etherbone delay", true, true, true, etherbone_delay},
        {"rtc ack loss", true, false, false, rtc_ack_loss},
        {"msdr stop/start", true, false, false, stop_start},
        {"msdr close/open", true, false, false, close_open},
        {"board silent 2 s", true, true, true, board_silent},
        {"board restart", true, true, true, board_restart},
        {"uart stall", false, true, true, uart_stall},
        {"uart noise", false, true, true, uart_noise},
        {"mcu exceptions", false, true, true, mcu_exception},
        {"mcu silent 2 s", false, true, true, mcu_silent},
        {"backend flood", false, true, true, backend_flood},
    };
    return kinds;
}

std::vector<std::string> FaultSchedule::kinds() {
    std::vector<std::string> names;
    for (const Kind &k : table()) {
        names.push_back(k.name);
    }
    return names;
}

FaultSchedule::FaultSchedule(SoakParts parts) : parts_(parts) {}

void FaultSchedule::run(TimePoint until, const std::function<void()> &quiet_point) {
    // Every kind at least once, however short the run.
    for (size_t i = 0; Clock::now() < until || i < table().size(); ++i) {
        runs_.push_back(inject(table()[i % table().size()]));
        std::this_thread::sleep_for(kQuiet);
        quiet_point();
    }
}

FaultRun FaultSchedule::inject(const Kind &k) {
    FaultRun r;
    r.kind = k.name;
    r.window.kind = k.name;
    r.window.start = Clock::now();
    k.inject(parts_);
    const TimePoint end = Clock::now();
    parts_.checks.probe_now();
    wait_recovery(k, r, end);
    r.window.end = Clock::now() + kGuard;
    std::this_thread::sleep_until(r.window.end);
    return r;
}

void FaultSchedule::wait_recovery(const Kind &k, FaultRun &r, TimePoint end) {
    struct Watch {
        bool on;
        std::function<bool()> recovered;
        double *recovery;
        TimePoint seen{};
    };
    Watch watches[] = {
        {k.rx, [&] { return parts_.host.last_good_rx() > end; }, &r.rx_recovery},
        {k.readings, [&] { return parts_.checks.readings_good_since(end); }, &r.reading_recovery},
        {k.commands, [&] { return parts_.checks.last_good_command() > end; }, &r.command_recovery},
    };
    const TimePoint limit = end + kRecoveryLimit;
    for (;;) {
        bool all = true;
        for (Watch &w : watches) {
            if (w.on && w.seen == TimePoint{}) {
                w.seen = w.recovered() ? Clock::now() : TimePoint{};
                all = all && w.seen != TimePoint{};
            }
        }
        if (all || Clock::now() > limit) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    for (Watch &w : watches) {
        if (!w.on) {
            continue;
        }
        r.recovered = r.recovered && w.seen != TimePoint{};
        *w.recovery = w.seen != TimePoint{} ? seconds_between(end, w.seen) : -1;
    }
}

std::vector<FaultWindow> FaultSchedule::windows() const {
    std::vector<FaultWindow> out;
    for (const FaultRun &r : runs_) {
        out.push_back(r.window);
    }
    return out;
}

}  // namespace soak
