#include "board_sim.h"

namespace boardsim {

namespace {
unsigned idx(Stream s) {
    return static_cast<unsigned>(s);
}
unsigned idx(FaultKind k) {
    return static_cast<unsigned>(k);
}
}  // namespace

void Faults::set(Stream stream, FaultSpec spec) {
    std::lock_guard lock(mu_);
    slots_[idx(stream)][idx(spec.kind)] = {spec.count > 0, spec, 0};
    active_[idx(stream)] = true;
}

void Faults::clear(Stream stream, FaultKind kind) {
    std::lock_guard lock(mu_);
    slots_[idx(stream)][idx(kind)].on = false;
}

void Faults::clear(Stream stream) {
    std::lock_guard lock(mu_);
    for (auto &slot : slots_[idx(stream)]) {
        slot.on = false;
    }
    active_[idx(stream)] = false;
}

void Faults::clear_all() {
    for (unsigned s = 0; s < kStreamCount; ++s) {
        // Takes the lock once per stream, so clear_all must not hold it.
        clear(static_cast<Stream>(s));
    }
}

uint64_t Faults::applied(Stream stream, FaultKind kind) const {
    std::lock_guard lock(mu_);
    return applied_[idx(stream)][idx(kind)];
}

bool Faults::active(Stream stream) const {
    std::lock_guard lock(mu_);
    return active_[idx(stream)];
}

std::vector<FaultStep> Faults::next(Stream stream) {
    std::lock_guard lock(mu_);
    std::vector<FaultStep> steps;
    bool any_on = false;
    for (unsigned k = 0; k < kFaultKindCount; ++k) {
        Slot &slot = slots_[idx(stream)][k];
        if (!slot.on) {
            continue;
        }
        if (slot.spec.skip > 0) {
            --slot.spec.skip;
        } else if (slot.spec.every > 1 && ++slot.passed < slot.spec.every) {
            // let through: only one datagram in `every` is changed
        } else {
            slot.passed = 0;
            steps.push_back({slot.spec.kind, slot.spec.param});
            ++applied_[idx(stream)][k];
            slot.on = --slot.spec.count > 0;
        }
        any_on = any_on || slot.on;
    }
    active_[idx(stream)] = any_on;
    return steps;
}

}  // namespace boardsim
