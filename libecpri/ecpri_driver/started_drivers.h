// Process-wide record of the running driver objects: the workers each start created and the
// channels it set up. Whether an object runs is told by this record, never by the object's own
// run flag, which a caller's fresh allocation leaves undefined and the defaults clear.
#pragma once

#include <pthread.h>

#include <optional>
#include <vector>

#include "ecpri_dev_type.h"

namespace ecpri {

struct StartedDriver {
    std::vector<pthread_t> workers;  // in start order, only those that were created
    uint32_t channels = 0;           // channels 0 .. channels - 1 and their transports
};

// Records the object as running.
void remember_started(const ecpri_driver_st *drv, StartedDriver started);

// Takes the object out of the record: what its start created, or nothing when it does not run.
std::optional<StartedDriver> forget_started(const ecpri_driver_st *drv);

bool driver_started(const ecpri_driver_st *drv);

// The channels a running object set up; 0 when it does not run.
uint32_t started_channels(const ecpri_driver_st *drv);

// True when `ch` is one of the channels its running driver object set up. Only the channel's
// back pointer is read; the object it names is looked up before anything of it is used.
bool channel_started(const channel_st *ch);

}  // namespace ecpri
