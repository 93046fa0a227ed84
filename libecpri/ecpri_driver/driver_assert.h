// Fatal checks of thread-primitive results. A primitive that fails to initialise or to be
// destroyed leaves a container unusable, so the process ends through the standard assertion
// failure, naming this unit and the driver function that saw the failure.
#pragma once

#include "ecpri_driver.h"

// glibc's assertion reporter (declared by <assert.h> only when assertions are on).
extern "C" [[noreturn]] void __assert_fail(const char *assertion, const char *file,
                                           unsigned int line, const char *function) noexcept;

namespace ecpri {

inline void check_rc(int rc, const char *function, unsigned int line) {
    if (rc != 0) {
        __assert_fail("rc == 0", "libecpri/ecpri_driver", line, function);
    }
}

// Wakes every waiter of a container's condition, then destroys it.
inline void wake_and_destroy(pthread_cond_t *cond, const char *function, unsigned int line) {
    pthread_cond_broadcast_rc_errors(cond);
    check_rc(pthread_cond_destroy_rc_errors(cond), function, line);
}

}  // namespace ecpri

#define ECPRI_CHECK_RC(rc) ::ecpri::check_rc((rc), __func__, __LINE__)
#define ECPRI_WAKE_AND_DESTROY(cond) ::ecpri::wake_and_destroy((cond), __func__, __LINE__)
