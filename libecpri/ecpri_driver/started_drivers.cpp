// Process-wide record of the running driver objects.
#include "started_drivers.h"

#include <stdint.h>

#include "object_record.h"

namespace ecpri {

namespace {

ObjectRecord<ecpri_driver_st, StartedDriver> &record() {
    static ObjectRecord<ecpri_driver_st, StartedDriver> started;
    return started;
}

}  // namespace

void remember_started(const ecpri_driver_st *drv, StartedDriver started) {
    record().put(drv, std::move(started));
}

std::optional<StartedDriver> forget_started(const ecpri_driver_st *drv) {
    return record().take(drv);
}

bool driver_started(const ecpri_driver_st *drv) {
    return record().peek(drv, false, [](const StartedDriver &) { return true; });
}

uint32_t started_channels(const ecpri_driver_st *drv) {
    return record().peek(drv, 0u, [](const StartedDriver &s) { return s.channels; });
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
