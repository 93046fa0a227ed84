// Pointer arguments of the exported SDR, tunnel and flash calls: a null one is refused before
// anything is touched, with one line that names the call and the argument.
#pragma once

#include <stdio.h>

namespace sdr {

// True when `p` is given; otherwise prints "<call>: <argument> is NULL" and gives false.
inline bool given(const void *p, const char *call, const char *argument) {
    if (p != nullptr) {
        return true;
    }
    printf("%s: %s is NULL\n", call, argument);
    return false;
}

// A buffer of `length` bytes: it may be null only when nothing is to be moved.
inline bool buffer_given(const void *buf, unsigned long length, const char *call,
                         const char *argument) {
    return length == 0 || given(buf, call, argument);
}

}  // namespace sdr
