// Kernel driver requests of the DMA: loopback, direction modes and counts, claims, packet
// counters and channel selection.
#include <iterator>

#include "rrupcie_check.h"
#include "rrupcie_dma.h"

namespace {

// Wraps DMA driver requests in calls that fill a zeroed record, send it and, where an answer is
// wanted, copy it out. The writer and reader calls share one helper per direction, whose answers
// refresh the counts that the loop-mode service step turns into available buffers. The mode sent
// follows from the entry point called, not from the record's loop_progn.
constexpr uint8_t kLoopMode = 1;
constexpr uint8_t kProgramMode = 0;

void writer_request(rrupcie_dma_ctrl *dma, uint8_t loop_progn, uint8_t enable) {
    rrupcie_ioctl_dma_writer m = {};
    m.loop_progn = loop_progn;
    m.enable = enable;
    RRUPCIE_REQUEST(dma->fds.fd, RRUPCIE_IOCTL_DMA_WRITER, &m);
    // A disabling request refreshes these too. With hw_count 300 and sw_count 40, the zero-copy
    // service step clamps the difference of 260 to 256 buffers and starts at index 44.
    dma->writer_hw_count = m.hw_count;
    dma->writer_sw_count = m.sw_count;
    dma->writer_drop_count = m.drop_count;
    dma->wr_timestamp = m.wr_timestamp;
}

void reader_request(rrupcie_dma_ctrl *dma, uint8_t loop_progn, uint8_t enable) {
    rrupcie_ioctl_dma_reader m = {};
    m.loop_progn = loop_progn;
    m.enable = enable;
    RRUPCIE_REQUEST(dma->fds.fd, RRUPCIE_IOCTL_DMA_READER, &m);
    // With hw_count 10 and sw_count 130, the zero-copy service step adds its lead of 128 and
    // offers 8 buffers from index 130.
    dma->reader_hw_count = m.hw_count;
    dma->reader_sw_count = m.sw_count;
    dma->rd_timestamp = m.rd_timestamp;
}

void channel_select(int fd, unsigned long request, uint8_t channel) {
    rrupcie_ioctl_dma_update m = {};
    m.mode = channel;
    RRUPCIE_REQUEST(fd, request, &m);
}

}  // namespace

extern "C" {

void rrupcie_dma_set_loopback(int fd, uint8_t loopback_enable) {
    rrupcie_ioctl_dma m = {};
    m.loopback_enable = loopback_enable;
    RRUPCIE_REQUEST(fd, RRUPCIE_IOCTL_DMA, &m);
}

void rrupcie_dma_writer(rrupcie_dma_ctrl *dma, uint8_t enable) {
    writer_request(dma, kLoopMode, enable);
}

void rrupcie_dma_writer_progmode(rrupcie_dma_ctrl *dma, uint8_t enable) {
    writer_request(dma, kProgramMode, enable);
}

void rrupcie_dma_reader(rrupcie_dma_ctrl *dma, uint8_t enable) {
    reader_request(dma, kLoopMode, enable);
}

void rrupcie_dma_reader_progmode(rrupcie_dma_ctrl *dma, uint8_t enable) {
    reader_request(dma, kProgramMode, enable);
}

uint8_t rrupcie_request_dma(int fd, uint8_t reader, uint8_t writer) {
    rrupcie_ioctl_lock m = {};
    // Any nonzero flag is sent as 1; the release fields stay 0, so a claim gives nothing back.
    m.dma_reader_request = reader != 0;
    m.dma_writer_request = writer != 0;
    RRUPCIE_REQUEST(fd, RRUPCIE_IOCTL_LOCK, &m);
    return m.dma_reader_status;
}

void rrupcie_release_dma(int fd, uint8_t reader, uint8_t writer) {
    rrupcie_ioctl_lock m = {};
    m.dma_reader_release = reader != 0;
    m.dma_writer_release = writer != 0;
    RRUPCIE_REQUEST(fd, RRUPCIE_IOCTL_LOCK, &m);
}

void rrupcie_dma_get_info(int fd, uint64_t *nrtcreq, uint64_t *nrtcack, uint64_t *nfciq,
                          uint64_t *nfcrsp, uint64_t *nrfull, uint64_t *nwfree) {
    rrupcie_ioctl_dma_info m = {};
    RRUPCIE_REQUEST(fd, RRUPCIE_IOCTL_DMA_INFO, &m);
    // A caller may ask for some of the counters only: a null pointer is skipped.
    uint64_t *const out[] = {nrtcreq, nrtcack, nfciq, nfcrsp, nrfull, nwfree};
    const uint64_t counters[] = {m.pkts_rtcreq, m.pkts_rtcack, m.pkts_fc_iq,
                                 m.pkts_fcrsp,  m.pkts_read,   m.pkts_write};
    for (size_t i = 0; i < std::size(out); ++i) {
        if (out[i] != nullptr) {
            *out[i] = counters[i];
        }
    }
}

void rrupcie_read_channel_select(int fd, uint8_t channel) {
    channel_select(fd, RRUPCIE_IOCTL_DMA_READ_CHANNEL_SELECT, channel);
}

void rrupcie_write_channel_select(int fd, uint8_t channel) {
    channel_select(fd, RRUPCIE_IOCTL_DMA_WRITE_CHANNEL_SELECT, channel);
}

}  // extern "C"
