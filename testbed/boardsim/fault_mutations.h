// How a content fault changes one datagram of the board's wire formats.
#pragma once

#include <cstdint>
#include <vector>

#include "board_sim.h"

namespace boardsim {

enum class WireFormat { Ecpri, Etherbone };

// True for the faults that change how a datagram is delivered rather than its bytes.
bool is_delivery_fault(FaultKind kind);

// Applies one content fault to the datagram (see FaultKind for the meaning of each).
void mutate(WireFormat format, FaultKind kind, uint32_t param, std::vector<uint8_t> &d);

}  // namespace boardsim
