// Process-wide record of the running driver objects.
#include "started_drivers.h"

#include <stdint.h>

#include <algorithm>
#include <mutex>

namespace ecpri {

namespace {

struct Entry {
    const ecpri_driver_st *drv;
    StartedDriver started;
};

std::mutex &record_mutex() {
    static std::mutex m;
    return m;
}

std::vector<Entry> &record() {
    static std::vector<Entry> entries;
    return entries;
}

// The entry of the object; the caller holds the record's mutex.
std::vector<Entry>::iterator find_entry(const ecpri_driver_st *drv) {
    auto &entries = record();
    return std::find_if(entries.begin(), entries.end(),
                        [drv](const Entry &e) { return e.drv == drv; });
}

}  // namespace

void remember_started(const ecpri_driver_st *drv, StartedDriver started) {
    std::lock_guard<std::mutex> lock(record_mutex());
    record().push_back({drv, std::move(started)});
}

std::optional<StartedDriver> forget_started(const ecpri_driver_st *drv) {
    std::lock_guard<std::mutex> lock(record_mutex());
    const auto it = find_entry(drv);
    if (it == record().end()) {
        return std::nullopt;
    }
    StartedDriver started = std::move(it->started);
    record().erase(it);
    return started;
}

bool driver_started(const ecpri_driver_st *drv) {
    std::lock_guard<std::mutex> lock(record_mutex());
    return find_entry(drv) != record().end();
}

uint32_t started_channels(const ecpri_driver_st *drv) {
    std::lock_guard<std::mutex> lock(record_mutex());
    const auto it = find_entry(drv);
    return it == record().end() ? 0 : it->started.channels;
}

bool channel_started(const channel_st *ch) {
    if (ch == nullptr) {
        return false;
    }
    const ecpri_driver_st *drv = ch->ecpri_driver;
    const uint32_t n = started_channels(drv);
    if (n == 0) {
        return false;
    }
    const auto at = reinterpret_cast<uintptr_t>(ch);
    const auto first = reinterpret_cast<uintptr_t>(&drv->block_node.channel[0]);
    return at >= first && at < first + n * sizeof(channel_st) &&
           (at - first) % sizeof(channel_st) == 0;
}

}  // namespace ecpri
