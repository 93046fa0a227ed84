// Opening and closing a DMA control record: device, claims, loopback and buffers.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "dma_open_records.h"
#include "rrupcie_check.h"
#include "rrupcie_dma.h"

namespace {

namespace records = rrupcie::dma;

constexpr size_t kRingBytes = RRUPCIE_DMA_BUFFER_TOTAL_SIZE;
// Number of the allocation failure when the open record cannot be noted (1 and 2 name the
// buffer areas).
constexpr int kOpenRecordAllocation = 3;

bool loop_mode(const rrupcie_dma_ctrl *dma) {
    return dma->loop_progn != 0;
}

// Length of each mapped ring: the whole loop-mode ring, or in program mode the span below
// the board-to-host ring's offset. Opening and closing use the same length.
size_t mapping_length(const rrupcie_dma_ctrl *dma) {
    // In program mode the length comes from the driver's answer, so map_rings must send its info
    // request first: with dma_rx_buf_offset at 8192, each mapping is 8192 bytes long.
    return loop_mode(dma) ? kRingBytes : static_cast<size_t>(dma->mmap_dma_info.dma_rx_buf_offset);
}

// Length of each library-owned buffer area.
size_t library_buffer_length(const rrupcie_dma_ctrl *dma) {
    return loop_mode(dma) ? kRingBytes : RRUPCIE_DMA_BUFFER_SIZE;
}

uint8_t *map_ring(const rrupcie_dma_ctrl *dma, int prot, uint64_t offset) {
    void *p = mmap(nullptr, mapping_length(dma), prot, MAP_SHARED, dma->fds.fd,
                   static_cast<off_t>(offset));
    // mmap reports failure as MAP_FAILED, not null; turning it into null lets release_buffers skip
    // a ring that was never mapped.
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
}

bool map_rings(rrupcie_dma_ctrl *dma) {
    RRUPCIE_REQUEST(dma->fds.fd, RRUPCIE_IOCTL_MMAP_DMA_INFO, &dma->mmap_dma_info);
    if (dma->use_writer) {
        dma->buf_rd = map_ring(dma, PROT_READ | PROT_WRITE, dma->mmap_dma_info.dma_rx_buf_offset);
        if (dma->buf_rd == nullptr) {
            return false;
        }
    }
    if (dma->use_reader) {
        dma->buf_wr = map_ring(dma, PROT_WRITE, dma->mmap_dma_info.dma_tx_buf_offset);
        if (dma->buf_wr == nullptr) {
            // A buf_rd mapped above stays in the record here; abandon_claimed unmaps it.
            return false;
        }
    }
    return true;
}

// Returns 0, or the number that names the allocation that failed.
int allocate_buffers(rrupcie_dma_ctrl *dma) {
    const size_t len = library_buffer_length(dma);
    if (dma->use_writer) {
        dma->buf_rd = static_cast<uint8_t *>(calloc(1, len));
        if (dma->buf_rd == nullptr) {
            return 1;
        }
    }
    if (dma->use_reader) {
        dma->buf_wr = static_cast<uint8_t *>(calloc(1, len));
        if (dma->buf_wr == nullptr) {
            return 2;
        }
    }
    return 0;
}

void release_buffers(rrupcie_dma_ctrl *dma) {
    uint8_t *areas[] = {dma->buf_wr, dma->buf_rd};
    for (uint8_t *p : areas) {
        if (p == nullptr) {
            continue;
        }
        // The flag stored at opening picks the matching release: mapped memory needs munmap with
        // its length, calloc memory needs free.
        if (dma->zero_copy) {
            munmap(p, mapping_length(dma));
        } else {
            free(p);
        }
    }
    // Cleared so that a second release finds nothing to give back twice.
    dma->buf_wr = nullptr;
    dma->buf_rd = nullptr;
}

void close_device(rrupcie_dma_ctrl *dma) {
    close(dma->fds.fd);
    // poll ignores a negative descriptor, so a closed record reports no events.
    dma->fds.fd = -1;
}

// A failure after the directions were claimed: give everything back so that a retry works.
int32_t abandon_claimed(rrupcie_dma_ctrl *dma) {
    release_buffers(dma);
    rrupcie_release_dma(dma->fds.fd, dma->use_reader, dma->use_writer);
    close_device(dma);
    return -1;
}

// A new session keeps only the caller's switches and poll events: nothing of an earlier
// session (counts, buffers available, offsets, buffer areas) carries over.
void start_session(rrupcie_dma_ctrl *dma, uint8_t zero_copy, uint8_t loop_progn) {
    rrupcie_dma_ctrl fresh = {};
    fresh.use_reader = dma->use_reader;
    fresh.use_writer = dma->use_writer;
    fresh.loopback = dma->loopback;
    fresh.zero_copy = zero_copy;
    fresh.loop_progn = loop_progn;
    fresh.fds.fd = -1;
    fresh.fds.events = dma->fds.events;
    if (fresh.use_reader) {
        fresh.fds.events |= POLLOUT;
    }
    if (fresh.use_writer) {
        fresh.fds.events |= POLLIN;
    }
    *dma = fresh;
}

// After a closing nothing is handed out any more.
void end_session(rrupcie_dma_ctrl *dma) {
    dma->buffers_available_read = 0;
    dma->buffers_available_write = 0;
    dma->usr_read_buf_offset = 0;
    dma->usr_write_buf_offset = 0;
}

int32_t open_dma(rrupcie_dma_ctrl *dma, const char *device_name, uint8_t zero_copy,
                 uint8_t loop_progn) {
    if (records::is_open(dma)) {
        // Opening it again would lose the open device, its claims and its buffers.
        fprintf(stderr, "DMA record already open\n");
        return -1;
    }
    start_session(dma, zero_copy, loop_progn);

    dma->fds.fd = open(device_name, O_RDWR | O_CLOEXEC);
    if (dma->fds.fd < 0) {
        fprintf(stderr, "Could not open device\n");
        return -1;
    }
    if (rrupcie_request_dma(dma->fds.fd, dma->use_reader, dma->use_writer) == 0) {
        fprintf(stderr, "DMA not available\n");
        close_device(dma);
        return -1;
    }
    rrupcie_dma_set_loopback(dma->fds.fd, dma->loopback);

    if (zero_copy) {
        if (!map_rings(dma)) {
            fprintf(stderr, "MMAP failed\n");
            return abandon_claimed(dma);
        }
    } else if (const int which = allocate_buffers(dma); which != 0) {
        fprintf(stderr, "%d: alloc failed\n", which);
        return abandon_claimed(dma);
    }
    if (!records::mark_open(dma)) {
        fprintf(stderr, "%d: alloc failed\n", kOpenRecordAllocation);
        return abandon_claimed(dma);
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t rrupcie_dma_init(rrupcie_dma_ctrl *dma, const char *device_name, uint8_t zero_copy) {
    return open_dma(dma, device_name, zero_copy, 1);
}

int32_t rrupcie_dma_init_progmode(rrupcie_dma_ctrl *dma, const char *device_name,
                                  uint8_t zero_copy) {
    return open_dma(dma, device_name, zero_copy, 0);
}

void rrupcie_dma_cleanup(rrupcie_dma_ctrl *dma) {
    if (!records::is_open(dma)) {
        return;  // never opened, opening failed, or already closed
    }
    if (dma->use_reader) {
        rrupcie_dma_reader(dma, 0);
    }
    if (dma->use_writer) {
        rrupcie_dma_writer(dma, 0);
    }
    rrupcie_release_dma(dma->fds.fd, dma->use_reader, dma->use_writer);
    release_buffers(dma);
    close_device(dma);
    records::mark_closed(dma);
    end_session(dma);
}

}  // extern "C"
