/* PCIe DMA control record and calls of the rrupcie user library. */
#ifndef RRUPCIE_DMA_H
#define RRUPCIE_DMA_H

#include <poll.h>
#include <stdint.h>

#include "ecpri_export.h"
#include "rrupcie_ioctl.h"

/* Geometry of one DMA direction: a loop-mode ring of 256 buffers of 8,192 bytes; buffer
 * indices run modulo 256. */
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

/* Kernel driver requests. Every request's result passes through the library's ioctl check:
 * a failed request prints its line on stderr and ends the process. */
ECPRI_API void rrupcie_dma_set_loopback(int fd, uint8_t loopback_enable);
/* Board-to-host direction in loop mode or program mode; refreshes the writer's counts. */
ECPRI_API void rrupcie_dma_writer(rrupcie_dma_ctrl *dma, uint8_t enable);
ECPRI_API void rrupcie_dma_writer_progmode(rrupcie_dma_ctrl *dma, uint8_t enable);
/* Host-to-board direction in loop mode or program mode; refreshes the reader's counts. */
ECPRI_API void rrupcie_dma_reader(rrupcie_dma_ctrl *dma, uint8_t enable);
ECPRI_API void rrupcie_dma_reader_progmode(rrupcie_dma_ctrl *dma, uint8_t enable);
/* Claims the directions asked for; returns the reader status byte the driver filled in. */
ECPRI_API uint8_t rrupcie_request_dma(int fd, uint8_t reader, uint8_t writer);
ECPRI_API void rrupcie_release_dma(int fd, uint8_t reader, uint8_t writer);
/* The link's packet counters, in this order; a null pointer skips its counter. */
ECPRI_API void rrupcie_dma_get_info(int fd, uint64_t *nrtcreq, uint64_t *nrtcack, uint64_t *nfciq,
                                    uint64_t *nfcrsp, uint64_t *nrfull, uint64_t *nwfree);
ECPRI_API void rrupcie_read_channel_select(int fd, uint8_t channel);
ECPRI_API void rrupcie_write_channel_select(int fd, uint8_t channel);

/* Opens the device and sets the record up for loop mode or program mode, with buffers mapped
 * from the driver (zero_copy 1) or owned by the library. The caller sets use_reader,
 * use_writer and loopback in a zeroed record first; a new session starts with nothing
 * available and nothing of an earlier session of the record. Returns 0, or -1 after a one-line
 * message on stderr with nothing left claimed, mapped, allocated or open. A record that is
 * already open is refused (-1 and a line) and left as it was. The record is used at the
 * address it was opened at: the calls below know it by that address. */
ECPRI_API int32_t rrupcie_dma_init(rrupcie_dma_ctrl *dma, const char *device_name,
                                   uint8_t zero_copy);
ECPRI_API int32_t rrupcie_dma_init_progmode(rrupcie_dma_ctrl *dma, const char *device_name,
                                            uint8_t zero_copy);
/* One service step of a loop-mode DMA: enables the directions, polls for up to 100 ms and
 * makes the ready buffers available. A program-mode record is refused. */
ECPRI_API void rrupcie_dma_process(rrupcie_dma_ctrl *dma);
/* The next 8,192-byte buffer for the caller, or NULL when none is available. */
ECPRI_API uint8_t *rrupcie_dma_next_read_buffer(rrupcie_dma_ctrl *dma);
ECPRI_API uint8_t *rrupcie_dma_next_write_buffer(rrupcie_dma_ctrl *dma);
/* Stops and releases the directions, unmaps or frees the buffers and closes the device;
 * afterwards no buffer is handed out. A record that is not open (never opened, its opening
 * failed, or already closed) is left alone. */
ECPRI_API void rrupcie_dma_cleanup(rrupcie_dma_ctrl *dma);
ECPRI_EXTERN_C_END

#endif
