// The node's transceiver state as the radio calls reach it.
#pragma once

#include "ad9361.h"
#include "ecpri_driver.h"

namespace ecpri_radio {

inline constexpr int32_t kNoTransceiver = -19;

// The node's transceiver state, or null after a line naming the call when there is none.
ad9361_rf_phy *phy_of(block_node_st *node, const char *call);

// Runs op(phy, args...) on the node's transceiver; its status, or kNoTransceiver.
template <class Op, class... Args>
int32_t on_phy(block_node_st *node, const char *call, Op op, Args... args) {
    ad9361_rf_phy *phy = phy_of(node, call);
    return phy == nullptr ? kNoTransceiver : op(phy, args...);
}

}  // namespace ecpri_radio
