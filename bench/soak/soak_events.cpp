#include "soak_events.h"

namespace soak {

double seconds_between(TimePoint from, TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}

const char *loss_name(Loss kind) {
    static const char *const names[kLossKinds] = {
        "RX samples lost",
        "  of them dropped by the kernel",
        "RX samples wrong",
        "RX bursts stale",
        "RX reads failed",
        "TX frames wrong",
        "TX packets lost",
        "TX writes failed",
        "TX bursts skipped (writer behind)",
        "board times wrong",
        "gains wrong",
        "readings wrong",
        "readings lost",
        "commands lost",
        "stranger commands obeyed",
    };
    return names[static_cast<int>(kind)];
}

void IncidentLog::add(Loss kind, uint64_t count, TimePoint since, TimePoint at) {
    if (count == 0) {
        return;
    }
    std::lock_guard lock(mu_);
    incidents_.push_back({at, since, kind, count});
}

std::vector<Incident> IncidentLog::all() const {
    std::lock_guard lock(mu_);
    return incidents_;
}

}  // namespace soak
