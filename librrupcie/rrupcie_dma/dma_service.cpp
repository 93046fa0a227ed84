// Service step of a loop-mode DMA and the hand-out of its buffers.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include "rrupcie_check.h"
#include "rrupcie_dma.h"

namespace {

constexpr int kPollTimeoutMs = 100;
constexpr int64_t kRingBuffers = RRUPCIE_DMA_BUFFER_COUNT;
constexpr int64_t kReaderLead = kRingBuffers / 2;  // the reader runs at most half a ring ahead

// Counts come from the kernel driver: a ring never holds fewer than 0 or more than 256.
int64_t ring_clamped(int64_t n) {
    return std::clamp<int64_t>(n, 0, kRingBuffers);
}

uint32_t ring_index(int64_t count) {
    return static_cast<uint32_t>(static_cast<uint64_t>(count) % kRingBuffers);
}

// Library buffers move the whole area with one read or write: the buffers it moved are
// available from the start of the area. A failed call ends the process.
void library_transfer(ssize_t moved, const char *call, uint32_t *offset, int64_t *available) {
    if (moved < 0) {
        perror(call);
        rrupcie_exit_failure();
    }
    *offset = 0;
    *available = moved / RRUPCIE_DMA_BUFFER_SIZE;
}

void take_board_to_host(rrupcie_dma_ctrl *dma) {
    if (dma->zero_copy) {
        // Hand out the buffers the hardware wrote since the last step (at most one ring: the
        // newest 256 when the hardware ran further ahead) and give them back to the driver.
        const int64_t n = ring_clamped(dma->writer_hw_count - dma->writer_sw_count);
        dma->writer_mmap_dma_update.sw_count = dma->writer_hw_count;
        dma->buffers_available_read = n;
        dma->usr_read_buf_offset = ring_index(dma->writer_hw_count - n);
        RRUPCIE_REQUEST(dma->fds.fd, RRUPCIE_IOCTL_MMAP_DMA_WRITER_UPDATE,
                        &dma->writer_mmap_dma_update);
        return;
    }
    library_transfer(read(dma->fds.fd, dma->buf_rd, RRUPCIE_DMA_BUFFER_TOTAL_SIZE), "read",
                     &dma->usr_read_buf_offset, &dma->buffers_available_read);
}

void give_host_to_board(rrupcie_dma_ctrl *dma) {
    if (dma->zero_copy) {
        dma->buffers_available_write =
            ring_clamped(dma->reader_hw_count - dma->reader_sw_count + kReaderLead);
        dma->reader_mmap_dma_update.sw_count = dma->reader_hw_count + kReaderLead;
        dma->usr_write_buf_offset = ring_index(dma->reader_sw_count);
        RRUPCIE_REQUEST(dma->fds.fd, RRUPCIE_IOCTL_MMAP_DMA_READER_UPDATE,
                        &dma->reader_mmap_dma_update);
        return;
    }
    library_transfer(write(dma->fds.fd, dma->buf_wr, RRUPCIE_DMA_BUFFER_TOTAL_SIZE), "write",
                     &dma->usr_write_buf_offset, &dma->buffers_available_write);
}

uint8_t *next_buffer(uint8_t *area, int64_t *available, uint32_t *offset) {
    if (area == nullptr || *available <= 0) {
        return nullptr;
    }
    uint8_t *buf = area + static_cast<size_t>(RRUPCIE_DMA_BUFFER_SIZE) * *offset;
    *available -= 1;
    *offset = (*offset + 1) % RRUPCIE_DMA_BUFFER_COUNT;
    return buf;
}

}  // namespace

extern "C" {

void rrupcie_dma_process(rrupcie_dma_ctrl *dma) {
    if (dma->loop_progn == 0) {
        // Program-mode buffers are single 8,192-byte buffers, not 2 MiB rings.
        fprintf(stderr, "rrupcie_dma_process: not a loop-mode DMA\n");
        return;
    }
    if (dma->use_writer) {
        rrupcie_dma_writer(dma, 1);
    }
    if (dma->use_reader) {
        rrupcie_dma_reader(dma, 1);
    }
    // A failed poll is treated as a poll that found nothing: its events field is stale.
    if (poll(&dma->fds, 1, kPollTimeoutMs) <= 0) {
        return;
    }
    if (dma->fds.revents & POLLIN) {
        take_board_to_host(dma);
    } else {
        dma->buffers_available_read = 0;
    }
    if (dma->fds.revents & POLLOUT) {
        give_host_to_board(dma);
    } else {
        dma->buffers_available_write = 0;
    }
}

uint8_t *rrupcie_dma_next_read_buffer(rrupcie_dma_ctrl *dma) {
    return next_buffer(dma->buf_rd, &dma->buffers_available_read, &dma->usr_read_buf_offset);
}

uint8_t *rrupcie_dma_next_write_buffer(rrupcie_dma_ctrl *dma) {
    return next_buffer(dma->buf_wr, &dma->buffers_available_write, &dma->usr_write_buf_offset);
}

}  // extern "C"
