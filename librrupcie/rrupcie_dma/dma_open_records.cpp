// The DMA records that are open in this process, by address, with the descriptor and buffers
// each was opened with. Records of different threads open and close side by side.
#include "dma_open_records.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace rrupcie::dma {
namespace {

struct OpenRecord {
    const rrupcie_dma_ctrl *record;
    int fd;
    const uint8_t *buf_rd;
    const uint8_t *buf_wr;

    bool holds(const rrupcie_dma_ctrl *dma) const {
        return fd == dma->fds.fd && buf_rd == dma->buf_rd && buf_wr == dma->buf_wr;
    }
};

std::mutex open_records_lock;

// Never destroyed: a record may be closed from an exit handler.
std::vector<OpenRecord> &open_records() {
    static auto *records = new std::vector<OpenRecord>;
    return *records;
}

std::vector<OpenRecord>::iterator find(std::vector<OpenRecord> &records,
                                       const rrupcie_dma_ctrl *dma) {
    return std::find_if(records.begin(), records.end(),
                        [dma](const OpenRecord &r) { return r.record == dma; });
}

}  // namespace

bool is_open(const rrupcie_dma_ctrl *dma) {
    const std::lock_guard<std::mutex> hold(open_records_lock);
    std::vector<OpenRecord> &records = open_records();
    const auto it = find(records, dma);
    return it != records.end() && it->holds(dma);
}

bool mark_open(const rrupcie_dma_ctrl *dma) {
    const std::lock_guard<std::mutex> hold(open_records_lock);
    std::vector<OpenRecord> &records = open_records();
    const OpenRecord now{dma, dma->fds.fd, dma->buf_rd, dma->buf_wr};
    if (const auto it = find(records, dma); it != records.end()) {
        *it = now;
        return true;
    }
    try {
        records.push_back(now);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void mark_closed(const rrupcie_dma_ctrl *dma) {
    const std::lock_guard<std::mutex> hold(open_records_lock);
    std::vector<OpenRecord> &records = open_records();
    if (const auto it = find(records, dma); it != records.end()) {
        records.erase(it);
    }
}

}  // namespace rrupcie::dma
