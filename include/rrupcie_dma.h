/* PCIe DMA control record and calls of the rrupcie user library. */
#ifndef RRUPCIE_DMA_H
#define RRUPCIE_DMA_H

#include <poll.h>
#include <stdint.h>

#include "ecpri_export.h"
#include "rrupcie_ioctl.h"

/* Geometry of one DMA direction. */
#define RRUPCIE_DMA_BUFFER_SIZE 8192
#define RRUPCIE_DMA_BUFFER_COUNT 256
#define RRUPCIE_DMA_BUFFER_TOTAL_SIZE (RRUPCIE_DMA_BUFFER_SIZE * RRUPCIE_DMA_BUFFER_COUNT)

typedef struct rrupcie_dma_ctrl {
    uint8_t use_reader;
    uint8_t use_writer;
    uint8_t loopback;
    uint8_t zero_copy;
    uint8_t loop_progn;
    struct pollfd fds;
    uint8_t *buf_rd;
    uint8_t *buf_wr;
    int64_t reader_hw_count;
    int64_t reader_sw_count;
    int64_t writer_hw_count;
    int64_t writer_sw_count;
    int64_t writer_drop_count;
    uint64_t wr_timestamp;
    uint64_t rd_timestamp;
    int64_t buffers_available_read;
    int64_t buffers_available_write;
    uint32_t usr_read_buf_offset;
    uint32_t usr_write_buf_offset;
    struct rrupcie_ioctl_mmap_dma_info mmap_dma_info;
    struct rrupcie_ioctl_mmap_dma_update reader_mmap_dma_update;
    struct rrupcie_ioctl_mmap_dma_update writer_mmap_dma_update;
} rrupcie_dma_ctrl;

ECPRI_EXTERN_C_BEGIN
/* PCIe DMA calls: declared here as they are built. */
ECPRI_EXTERN_C_END

#endif
