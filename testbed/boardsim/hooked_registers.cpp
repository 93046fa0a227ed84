/*
 * Keeps register values by address in layers: a stored value wins over a default, and an address
 * with neither reads as 0. The read and write methods also run a hook attached to the address,
 * while peek and poke touch the values alone. One lock guards the maps, and hooks run after it is
 * released, so a hook can use these methods itself.
 */
#include "board_sim.h"

namespace boardsim {

namespace {

template <class Hook>
void set_hook(std::map<uint32_t, std::shared_ptr<Hook>> &hooks, uint32_t addr, Hook hook) {
    // An empty function detaches the hook.
    if (hook) {
        hooks[addr] = std::make_shared<Hook>(std::move(hook));
    } else {
        hooks.erase(addr);
    }
}

template <class Hook>
std::shared_ptr<Hook> find_hook(const std::map<uint32_t, std::shared_ptr<Hook>> &hooks,
                                uint32_t addr) {
    const auto it = hooks.find(addr);
    return it == hooks.end() ? nullptr : it->second;
}

uint32_t lookup(const std::map<uint32_t, uint32_t> &m, uint32_t addr, uint32_t fallback) {
    const auto it = m.find(addr);
    return it == m.end() ? fallback : it->second;
}

}  // namespace

uint32_t HookedRegisters::peek(uint32_t addr) const {
    std::lock_guard lock(mu_);
    return lookup(regs_, addr, lookup(defaults_, addr, 0));
}

void HookedRegisters::poke(uint32_t addr, uint32_t value) {
    std::lock_guard lock(mu_);
    regs_[addr] = value;
}

// Drops the stored value so that the new default shows: after poke(a, 5), set_default(a, 7) makes
// a read as 7.
void HookedRegisters::set_default(uint32_t addr, uint32_t value) {
    std::lock_guard lock(mu_);
    defaults_[addr] = value;
    regs_.erase(addr);
}

void HookedRegisters::set_read_hook(uint32_t addr, ReadHook hook) {
    std::lock_guard lock(mu_);
    set_hook(read_hooks_, addr, std::move(hook));
}

void HookedRegisters::set_write_hook(uint32_t addr, WriteHook hook) {
    std::lock_guard lock(mu_);
    set_hook(write_hooks_, addr, std::move(hook));
}

void HookedRegisters::clear_hooks() {
    std::lock_guard lock(mu_);
    read_hooks_.clear();
    write_hooks_.clear();
}

uint32_t HookedRegisters::read(uint32_t addr) {
    std::shared_ptr<ReadHook> hook;
    uint32_t stored;
    {
        std::lock_guard lock(mu_);
        stored = lookup(regs_, addr, lookup(defaults_, addr, 0));
        // The shared copy keeps the hook alive if another thread replaces or clears it during the
        // call, so a hook can still be running after clear_hooks returns.
        hook = find_hook(read_hooks_, addr);
    }
    return hook ? (*hook)(addr, stored) : stored;
}

void HookedRegisters::write(uint32_t addr, uint32_t value) {
    std::shared_ptr<WriteHook> hook;
    {
        std::lock_guard lock(mu_);
        regs_[addr] = value;
        hook = find_hook(write_hooks_, addr);
    }
    if (hook) {
        (*hook)(addr, value);
    }
}

}  // namespace boardsim
