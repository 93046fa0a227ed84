// The one-second tick: marks the channels and the alarm poll that are due.
#pragma once

#include <cstdint>

namespace emu {

// The marking of tick `sec`: every channel whose Time divides it (switched on or not), the
// alarm poll when TALarm divides it, then flagsecond. A period below 1 is never due.
void tick_marks(uint64_t sec);

// The tick thread: second = 1, then for ever a 1 s sleep, the marking and second + 1.
void *threadFunction(void *);

}  // namespace emu
