// msdr_write and msdr_read: one burst out, one burst in, two planes of complex float samples,
// through the IQ streamers in the caller's thread.
#include <stdio.h>

#include "argument_check.h"
#include "ecpri_driver.h"
#include "sdr_handle.h"
#include "sdr_interface.h"

namespace {

constexpr int kReadAttempts = 8;
constexpr uint8_t kReturnAtEndOfBurst = 2;

// A read that ends the re-synchronisation: nothing (or an error), or a whole burst.
bool read_settled(int64_t rc, uint32_t count, const pkt_info_st &info) {
    return rc <= 0 || (rc == static_cast<int64_t>(count) && info.eob == 1);
}

// The streamers move both planes of complex float samples: the array and each of its two
// buffers must be given.
bool planes_given(void **samples, const char *call) {
    return sdr::given(samples, call, "samples") && sdr::given(samples[0], call, "samples[0]") &&
           sdr::given(samples[1], call, "samples[1]");
}

}  // namespace

extern "C" {

int64_t msdr_write(RavarOVIState *s, uint64_t timestamp, void **samples, uint32_t count,
                   int port_index, int64_t *pcur_timestamp, uint16_t timeout_ms) {
    (void)pcur_timestamp;
    if (!planes_given(samples, __func__)) {
        return SDR_ERR_NULL_POINTER;
    }
    channel_st *ch = sdr::started_channel(s, port_index, __func__);
    if (ch == nullptr) {
        return SDR_ERR_BAD_PORT;
    }
    pkt_info_st info{};
    info.eob = 1;
    info.sob = 0;
    info.data_bytes = ch->tx_channel.mtu_size;
    info.has_ts = 1;
    info.time_stamp = timestamp;
    return tx_streamer(ch, samples, count, info, timeout_ms, FC32X2);
}

int64_t msdr_read(RavarOVIState *s, uint64_t *ptimestamp, void **samples, uint32_t count,
                  int port_index, uint16_t timeout_ms) {
    if (!sdr::given(ptimestamp, __func__, "ptimestamp")) {
        return SDR_ERR_NULL_POINTER;
    }
    if (!planes_given(samples, __func__)) {
        *ptimestamp = 0;
        return SDR_ERR_NULL_POINTER;
    }
    channel_st *ch = sdr::started_channel(s, port_index, __func__);
    if (ch == nullptr) {
        *ptimestamp = 0;
        return SDR_ERR_BAD_PORT;
    }
    pkt_info_st info{};
    int64_t rc = 0;
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        rc = rx_streamer(ch, samples, count, &info, kReturnAtEndOfBurst, timeout_ms, FC32X2);
        if (read_settled(rc, count, info)) {
            break;
        }
        printf("dropping rx_streamer to re sync pkt_info.eob[%u] rc[%ld] count[%u] \n",
               static_cast<unsigned>(info.eob), static_cast<long>(rc), count);
    }
    *ptimestamp = info.has_ts ? info.time_stamp : 0;
    return rc;
}

}  // extern "C"
