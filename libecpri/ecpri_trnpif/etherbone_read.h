// What an Etherbone register read returns when it fails (time-out, wrong reply, poll error).
// A register that really holds this value cannot be told from a failed read.
#pragma once

#include <cstdint>

namespace ecpri {

inline constexpr uint32_t kEtherboneReadFailed = 0xFFFFFFFF;

}  // namespace ecpri
