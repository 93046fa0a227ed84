// The UART core's data word and the tunnel's register steps, shared by the tunnel calls.
#pragma once

#include <stdint.h>

#include <optional>

#include "ecuart.h"
#include "ecpri_trnpif/etherbone_read.h"

namespace ecuart {

// The records of the C interface share their names with calls: named here once.
using Status = struct ecuart_status;
using InitParams = struct ecuart_init;

inline constexpr uint32_t kLinkFailed =
    ecpri::kEtherboneReadFailed;  // what a failed Etherbone read returns

// The valid bytes of a received word, in stream order.
struct WordBytes {
    uint8_t bytes[3];
    uint32_t count;
};

// The bytes a received data word carries, or nothing when it is a failed read or claims more
// bytes than `room` (the most the register it came from holds, or the caller has left).
std::optional<WordBytes> take_word(uint32_t reg_data, uint32_t room);

// The data register that hands out at most `wanted` bytes (1, 2, or 3 for 3 or more) and the
// most it holds.
struct DataRegister {
    uint32_t addr;
    uint32_t holds;
};
DataRegister data_register_for(uint32_t wanted);

// One status read; false (status all 0) when the link failed.
bool read_status(xports_st &x, Status &status);

// Sleeps one of the tunnel's 1 ms waits.
void wait_one_ms();

}  // namespace ecuart
