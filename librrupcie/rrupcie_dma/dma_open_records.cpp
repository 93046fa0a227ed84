// The DMA records that are open in this process, by address, with the descriptor and buffers
// each was opened with. Records of different threads open and close side by side.
#include "dma_open_records.h"

#include <new>

#include "ecpri_driver/object_record.h"

namespace rrupcie::dma {
namespace {

// What a record held when it was opened.
struct Opened {
    int fd;
    const uint8_t *buf_rd;
    const uint8_t *buf_wr;

    bool held_by(const rrupcie_dma_ctrl *dma) const {
        return fd == dma->fds.fd && buf_rd == dma->buf_rd && buf_wr == dma->buf_wr;
    }
};

using OpenRecords = ecpri::ObjectRecord<rrupcie_dma_ctrl, Opened>;

// Never destroyed: a record may be closed from an exit handler.
OpenRecords &open_records() {
    static auto *records = new OpenRecords;
    return *records;
}

}  // namespace

bool is_open(const rrupcie_dma_ctrl *dma) {
    return open_records().peek(dma, false, [dma](const Opened &o) { return o.held_by(dma); });
}

bool mark_open(const rrupcie_dma_ctrl *dma) {
    try {
        open_records().put(dma, Opened{dma->fds.fd, dma->buf_rd, dma->buf_wr});
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void mark_closed(const rrupcie_dma_ctrl *dma) {
    open_records().take(dma);
}

}  // namespace rrupcie::dma
