/* Requests and records of the rrupcie kernel driver's character device (ioctl type 'S').
 * Records use natural alignment; each request code is the standard Linux encoding of
 * direction, type, number and record size. */
#ifndef RRUPCIE_IOCTL_H
#define RRUPCIE_IOCTL_H

#include <linux/ioctl.h>
#include <stdint.h>

#define RRUPCIE_IOCTL 'S'

/* One board register read or write. */
struct rrupcie_ioctl_reg {
    uint32_t addr;
    uint32_t val;
    uint8_t is_write;
};

/* One shift on the SPI flash: tx_len bits of a 40-bit word, most significant (bit 39) first;
 * the bits clocked in come back in rx_data, the last one in bit 0. */
struct rrupcie_ioctl_flash {
    int32_t tx_len;
    uint64_t tx_data;
    uint64_t rx_data;
};

/* One write to the FPGA reconfiguration port. */
struct rrupcie_ioctl_icap {
    uint8_t addr;
    uint32_t data;
};

/* DMA loopback (reader to writer inside the board). */
struct rrupcie_ioctl_dma {
    uint8_t loopback_enable;
};

/* Board-to-host direction: mode and enable in, counters out. */
struct rrupcie_ioctl_dma_writer {
    uint8_t loop_progn;
    uint8_t enable;
    int64_t hw_count;
    int64_t sw_count;
    int64_t drop_count;
    uint64_t wr_timestamp;
};

/* Host-to-board direction: mode and enable in, counters out. */
struct rrupcie_ioctl_dma_reader {
    uint8_t loop_progn;
    uint8_t enable;
    int64_t hw_count;
    int64_t sw_count;
    uint64_t rd_timestamp;
};

/* Geometry of the mappable buffer rings (tx: host to board, rx: board to host). */
struct rrupcie_ioctl_mmap_dma_info {
    uint64_t dma_tx_buf_offset;
    uint64_t dma_tx_buf_size;
    uint64_t dma_tx_buf_count;
    uint64_t dma_rx_buf_offset;
    uint64_t dma_rx_buf_size;
    uint64_t dma_rx_buf_count;
};

/* Claim or release the directions; the driver fills in the status bytes. */
struct rrupcie_ioctl_lock {
    uint8_t dma_reader_request;
    uint8_t dma_writer_request;
    uint8_t dma_reader_release;
    uint8_t dma_writer_release;
    uint8_t dma_reader_status;
    uint8_t dma_writer_status;
};

/* Software count of a mapped ring. */
struct rrupcie_ioctl_mmap_dma_update {
    int64_t sw_count;
    uint32_t desc_buff_size;
};

/* Packet counters of the link. */
struct rrupcie_ioctl_dma_info {
    uint64_t pkts_rtcreq;
    uint64_t pkts_rtcack;
    uint64_t pkts_fc_iq;
    uint64_t pkts_fcrsp;
    uint64_t pkts_read;
    uint64_t pkts_write;
};

/* DMA channel selection. */
struct rrupcie_ioctl_dma_update {
    uint8_t mode;
};

#define RRUPCIE_IOCTL_REG _IOWR(RRUPCIE_IOCTL, 0x00, struct rrupcie_ioctl_reg)
#define RRUPCIE_IOCTL_FLASH _IOWR(RRUPCIE_IOCTL, 0x01, struct rrupcie_ioctl_flash)
#define RRUPCIE_IOCTL_ICAP _IOWR(RRUPCIE_IOCTL, 0x02, struct rrupcie_ioctl_icap)
#define RRUPCIE_IOCTL_DMA _IOW(RRUPCIE_IOCTL, 0x14, struct rrupcie_ioctl_dma)
#define RRUPCIE_IOCTL_DMA_WRITER _IOWR(RRUPCIE_IOCTL, 0x15, struct rrupcie_ioctl_dma_writer)
#define RRUPCIE_IOCTL_DMA_READER _IOWR(RRUPCIE_IOCTL, 0x16, struct rrupcie_ioctl_dma_reader)
#define RRUPCIE_IOCTL_MMAP_DMA_INFO _IOR(RRUPCIE_IOCTL, 0x18, struct rrupcie_ioctl_mmap_dma_info)
#define RRUPCIE_IOCTL_LOCK _IOWR(RRUPCIE_IOCTL, 0x19, struct rrupcie_ioctl_lock)
#define RRUPCIE_IOCTL_MMAP_DMA_WRITER_UPDATE \
    _IOW(RRUPCIE_IOCTL, 0x1A, struct rrupcie_ioctl_mmap_dma_update)
#define RRUPCIE_IOCTL_MMAP_DMA_READER_UPDATE \
    _IOW(RRUPCIE_IOCTL, 0x1B, struct rrupcie_ioctl_mmap_dma_update)
#define RRUPCIE_IOCTL_DMA_INFO _IOR(RRUPCIE_IOCTL, 0x22, struct rrupcie_ioctl_dma_info)
#define RRUPCIE_IOCTL_DMA_READ_CHANNEL_SELECT \
    _IOW(RRUPCIE_IOCTL, 0x24, struct rrupcie_ioctl_dma_update)
#define RRUPCIE_IOCTL_DMA_WRITE_CHANNEL_SELECT \
    _IOW(RRUPCIE_IOCTL, 0x25, struct rrupcie_ioctl_dma_update)

#endif
