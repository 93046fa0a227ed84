/* Requests and records of the rrupcie kernel driver's character device (ioctl type 'S'). */
#ifndef RRUPCIE_IOCTL_H
#define RRUPCIE_IOCTL_H

#include <linux/ioctl.h>
#include <stdint.h>

struct rrupcie_ioctl_mmap_dma_info {
    uint64_t dma_tx_buf_offset;
    uint64_t dma_tx_buf_size;
    uint64_t dma_tx_buf_count;
    uint64_t dma_rx_buf_offset;
    uint64_t dma_rx_buf_size;
    uint64_t dma_rx_buf_count;
};

struct rrupcie_ioctl_mmap_dma_update {
    int64_t sw_count;
    uint32_t desc_buff_size;
};

/* The remaining records and request codes are added with the PCIe library. */

#endif
