// Process-wide record of the transceiver states the radio control API made, one per driver
// node. A node's `ad9361_phy` is released only when it is the state recorded for that node:
// whatever else the field holds (a caller's fresh allocation leaves it undefined) is dropped,
// never freed.
#pragma once

#include "ecpri_dev_type.h"

namespace ecpri {

// Records the node's current transceiver state as made for it.
void remember_transceiver(const block_node_st &node);

// Frees the node's transceiver state when it is the one recorded for the node, and leaves the
// node without one.
void release_transceiver(block_node_st &node);

}  // namespace ecpri
