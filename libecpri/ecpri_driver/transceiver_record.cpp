// Process-wide record of the transceiver states made for the driver nodes.
#include "transceiver_record.h"

#include <stdlib.h>

#include "ad9361.h"
#include "object_record.h"

namespace ecpri {

namespace {

ObjectRecord<block_node_st, ad9361_rf_phy *> &record() {
    static ObjectRecord<block_node_st, ad9361_rf_phy *> made;
    return made;
}

}  // namespace

void remember_transceiver(const block_node_st &node) {
    if (node.ad9361_phy != nullptr) {
        record().put(&node, node.ad9361_phy);
    } else {
        record().take(&node);
    }
}

void release_transceiver(block_node_st &node) {
    const std::optional<ad9361_rf_phy *> recorded = record().take(&node);
    ad9361_rf_phy *phy = node.ad9361_phy;
    node.ad9361_phy = nullptr;
    if (phy != nullptr && recorded && *recorded == phy) {
        free(phy->spi);
        free(phy);
    }
}

}  // namespace ecpri
