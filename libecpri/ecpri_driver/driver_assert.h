// Fatal checks of thread-primitive results. A primitive that fails to initialise or to be
// destroyed leaves a container unusable, so the process ends through the standard assertion
// failure, naming this unit and the driver function that saw the failure.
#pragma once

// glibc's assertion reporter (declared by <assert.h> only when assertions are on).
extern "C" [[noreturn]] void __assert_fail(const char *assertion, const char *file,
                                           unsigned int line, const char *function) noexcept;

namespace ecpri {

inline void check_rc(int rc, const char *function, unsigned int line) {
    if (rc != 0) {
        __assert_fail("rc == 0", "libecpri/ecpri_driver", line, function);
    }
}

}  // namespace ecpri

#define ECPRI_CHECK_RC(rc) ::ecpri::check_rc((rc), __func__, __LINE__)
