// The retry rule of the thread-primitive wrappers: a primitive that answers EAGAIN is tried
// again after a 100 us pause, five attempts in all; any other answer is returned at once.
#pragma once

#include <errno.h>
#include <unistd.h>

namespace ecpri {

inline constexpr int kEagainAttempts = 5;
inline constexpr useconds_t kEagainPauseUs = 100;

template <typename Primitive>
int retry_on_eagain(Primitive &&primitive) {
    int rc = EAGAIN;
    for (int attempt = 0; attempt < kEagainAttempts; ++attempt) {
        rc = primitive();
        if (rc != EAGAIN) {
            return rc;
        }
        usleep(kEagainPauseUs);
    }
    return rc;
}

}  // namespace ecpri
