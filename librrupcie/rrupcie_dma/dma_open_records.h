// The DMA records that are open in this process. Internal to the driver library.
#pragma once

#include "rrupcie_dma.h"

namespace rrupcie::dma {

// Whether the record is open: it was opened at this address, and still holds the descriptor
// and buffers it was opened with. A zeroed record, one whose opening failed and one already
// closed are not open, whatever their descriptor field holds.
bool is_open(const rrupcie_dma_ctrl *dma);
// After a successful opening: the record as it now is. Replaces what a record that once
// lived at this address and was never closed left behind. False when there was no memory to
// note it.
bool mark_open(const rrupcie_dma_ctrl *dma);
void mark_closed(const rrupcie_dma_ctrl *dma);

}  // namespace rrupcie::dma
