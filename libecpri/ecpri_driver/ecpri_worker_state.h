// State that the driver's workers share with the streamers and the start and stop: the
// process-wide flow-control response flag and the driver object's run flag. Internal.
#pragma once

#include <pthread.h>
#include <signal.h>

#include "ecpri_dev_type.h"

extern "C" {
// Set to 1 by the read worker each time it applies a flow-control response to a channel's
// transmit credit; tested and cleared by the transmit side. One for the whole process.
extern volatile sig_atomic_t new_fcreap;
}

namespace ecpri {

// The run flag is written by the start and stop in the caller's thread and polled by every
// worker, so it is read and written atomically.
inline bool driver_running(const ecpri_driver_st &drv) {
    return __atomic_load_n(&drv.run_enable, __ATOMIC_ACQUIRE) != 0;
}

inline void set_driver_running(ecpri_driver_st &drv, bool running) {
    __atomic_store_n(&drv.run_enable, running ? 1 : 0, __ATOMIC_RELEASE);
}

// The channels the driver works with: `n_channels`, at most the channels a driver object has
// room for.
inline uint32_t configured_channels(const ecpri_driver_st &drv) {
    const uint32_t n = drv.block_node.n_channels;
    return n < ECPRI_MAX_CHANNELS ? n : ECPRI_MAX_CHANNELS;
}

// A starting read or write worker takes its worker number from the node's counter, under
// the node's shared mutex; the number selects the transport it works on.
inline int take_worker_number(ecpri_driver_st &drv, int &counter) {
    pthread_mutex_lock(&drv.block_node.channelshared_mutex);
    const int number = counter++;
    pthread_mutex_unlock(&drv.block_node.channelshared_mutex);
    return number;
}

}  // namespace ecpri
