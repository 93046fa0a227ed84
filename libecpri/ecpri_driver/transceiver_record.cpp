// Process-wide record of the transceiver states made for the driver nodes.
#include "transceiver_record.h"

#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "ad9361.h"

namespace ecpri {

namespace {

struct Entry {
    const block_node_st *node;
    ad9361_rf_phy *phy;
};

std::mutex &record_mutex() {
    static std::mutex m;
    return m;
}

std::vector<Entry> &record() {
    static std::vector<Entry> entries;
    return entries;
}

// Takes the node's entry out of the record; null when it has none. The caller holds the mutex.
ad9361_rf_phy *take_entry(const block_node_st *node) {
    auto &entries = record();
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [node](const Entry &e) { return e.node == node; });
    if (it == entries.end()) {
        return nullptr;
    }
    ad9361_rf_phy *phy = it->phy;
    entries.erase(it);
    return phy;
}

}  // namespace

void remember_transceiver(const block_node_st &node) {
    std::lock_guard<std::mutex> lock(record_mutex());
    take_entry(&node);
    if (node.ad9361_phy != nullptr) {
        record().push_back({&node, node.ad9361_phy});
    }
}

void release_transceiver(block_node_st &node) {
    ad9361_rf_phy *recorded = nullptr;
    {
        std::lock_guard<std::mutex> lock(record_mutex());
        recorded = take_entry(&node);
    }
    ad9361_rf_phy *phy = node.ad9361_phy;
    node.ad9361_phy = nullptr;
    if (phy != nullptr && phy == recorded) {
        free(phy->spi);
        free(phy);
    }
}

}  // namespace ecpri
