// Stream-core set-up of every channel of a started driver: clear and flush, the drain of stale
// IQ from the channel's receive socket, the cores' ids, flow-control settings, error policy and
// error-report table, and the host registrations of the five stream-core error kinds.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "channel_core_access.h"
#include "ecpri_driver.h"
#include "ecpri_trnpif/ecpri_packet.h"
#include "ecpri_worker_state.h"

namespace {

namespace core = ecpri::core;
using core::Side;

constexpr useconds_t kDrainPauseUs = 100;
// A board that keeps sending must not hold the set-up for ever: at 100 us a datagram this
// ends the drain within about half a second, far more than a socket buffer can hold.
constexpr unsigned kDrainLimit = 4096;

constexpr RtcOpHandler kCoreErrorHandlers[core::kCoreErrorKinds] = {
    ecradio_seqnumb_error_handle, ecradio_seqnumm_error_handle, ecradio_length_error_handle,
    ecradio_crc_error_handle, ecradio_oth_error_handle};

// The drain's own receive buffer; the packet reader swaps in a fresh one for each IQ packet.
struct DrainBuffer {
    DrainBuffer() : buf(static_cast<unsigned char *>(malloc(ECPRI_RECV_BUF_SIZE))) {}
    ~DrainBuffer() { free(buf); }
    DrainBuffer(const DrainBuffer &) = delete;
    DrainBuffer &operator=(const DrainBuffer &) = delete;
    unsigned char *buf;
};

// Reads and discards what waits on the transport, one datagram at a time, until a read gives
// no packet or the limit is reached.
void drain(xports_st &x, int transport) {
    DrainBuffer rx;
    ecpri_pkt_t pkt{};
    ecpri_pkt_t *slot = &pkt;
    for (unsigned drained = 0;;) {
        printf("clearing driver read buffer chn[%d]\n", transport);
        if (rx.buf == nullptr) {
            break;
        }
        uint8_t got = 0;
        read_buffer_packet(&x, &slot, 1, &got, &rx.buf);
        if (got == 0) {
            break;
        }
        if (pkt.ec_cmnh.pkt_type == ECPRI_PKT_IQ) {
            free(pkt.pkt_iq.buf_data);
            pkt.pkt_iq.buf_data = nullptr;
        }
        if (++drained >= kDrainLimit) {
            printf("clearing driver read buffer chn[%d] stopped after %u datagrams\n", transport,
                   drained);
            break;
        }
        usleep(kDrainPauseUs);
    }
}

void clear_and_flush(channel_st &ch, int i) {
    core::labelled_write(ch, Side::Rx, "not clear ", core::kSrClearFlush, 0);
    core::labelled_write(ch, Side::Rx, "flushger test ", core::kSrClearFlush, 2);
    core::stream_write(ch, Side::Rx, core::kSrClearFlush, 0);
    printf("activating clear & flush chn[%d]\n", i);
    core::labelled_write(ch, Side::Rx, "clear ", core::kSrClearFlush, 3);
    core::labelled_write(ch, Side::Rx, "not clear ", core::kSrClearFlush, 0);
    core::labelled_write(ch, Side::Tx, "clear rx ", core::kSrClearRx, 3);
    core::labelled_write(ch, Side::Tx, "not clear rx ", core::kSrClearRx, 0);
}

void program_rx_core(channel_st &ch) {
    const fc_source_setting_st &src = ch.rx_channel.fc_source_setting;
    const uint32_t enable = uint32_t{src.fc_ack_disable} << 3 |
                            uint32_t{src.pkt_limit_enable} << 2 | uint32_t{src.window_enable} << 1 |
                            src.sfc_enable;
    core::labelled_write(ch, Side::Rx, "SR_CRNT_SRC_SID ", core::kSrCrntSrcSid,
                         ch.rx_channel.prv_src_id);
    core::labelled_write(ch, Side::Rx, "SR_NEXT_DST_SID ", core::kSrNextDstSid, ch.crnt_src_id);
    core::labelled_write(ch, Side::Rx, "SR_FLOW_CTRL_EN ", core::kSrFlowCtrlEn, enable);
    core::labelled_write(ch, Side::Rx, "SR_FLOW_CTRL_WINDOW_SIZE ", core::kSrFlowCtrlWindowSize,
                         src.windsize);
    core::labelled_write(ch, Side::Rx, "SR_FLOW_CTRL_PKT_LIMIT ", core::kSrFlowCtrlPktLimit,
                         src.pktlimit);
    core::labelled_write(ch, Side::Rx, "SR_RESP_OUT_DST_SID ", core::kSrRespOutDstSid,
                         ch.crnt_src_id);
}

void register_core_errors(channel_st &ch) {
    for (uint32_t k = 0; k < core::kCoreErrorKinds; ++k) {
        core::register_report(ch, core::kCoreErrorAddr + k, kCoreErrorHandlers[k]);
    }
}

void set_up_channel(ecpri_driver_st &drv, int i) {
    channel_st &ch = drv.block_node.channel[i];
    clear_and_flush(ch, i);
    // A capture left running on the board (by an earlier process) would keep the socket
    // filling while it is drained.
    ecradio_stop_rx(&ch);
    if (ecpri::driver_running(drv)) {  // a stopped driver's sockets are closed
        drain(drv.src_xports[i + 1], i + 1);
    }
    program_rx_core(ch);
    core::program_tx_core(ch);
    core::program_error_table(ch);
    register_core_errors(ch);
    core::program_tx_sync(ch);
}

}  // namespace

extern "C" {

int ecpri_setting_init(ecpri_driver_st *ecpri_driver_obj) {
    const uint32_t n = ecpri_driver_obj->block_node.n_channels;
    for (uint32_t i = 0; i < n && i < ECPRI_MAX_CHANNELS; ++i) {
        set_up_channel(*ecpri_driver_obj, static_cast<int>(i));
    }
    return 0;
}

}  // extern "C"
