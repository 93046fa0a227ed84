/* The SDR call interface of libsdrtarvo: the msdr_* calls a TRX driver plug-in of a
 * base-station host makes, their start parameters, statistics and enumerations.
 *
 * Calling order: msdr_open, fill SDRStartParams, msdr_set_default_start_params (starts the
 * driver and brings the board and the AD9361 up), msdr_start, then msdr_read, msdr_write, the
 * gain, statistics and time calls, msdr_stop (msdr_start may follow again), msdr_close.
 *
 * Every call that takes the handle, except msdr_write, msdr_read and msdr_get_stats, first
 * tests its signature: a null or unsigned handle prints
 * "RavarOVIState obj not allocated or wrong *S run msdr_open before" and the call returns at
 * once (-1 from the int calls, 0 or 0.0 from the getters, nothing from the others).
 *
 * Gains and attenuation exist for channels 0 and 1; the port of msdr_read, msdr_write,
 * msdr_get_stats and msdr_radio_loopback must name a channel of the started driver, else the
 * call prints "<call>: port <n> is not a started channel" and refuses (SDR_ERR_BAD_PORT from
 * msdr_read and msdr_write, -1 from msdr_get_stats). */
#ifndef SDR_INTERFACE_H
#define SDR_INTERFACE_H

#include <stdint.h>

#include "ecpri_export.h"
#include "sdr_driver_sig.h"

#define SDR_MAX_CHANNELS 16

/* msdr_read and msdr_write: the port names no channel of the started driver. */
#define SDR_ERR_BAD_PORT (-22)
/* A pointer the call needs is NULL: the call prints "<call>: <argument> is NULL" and returns
 * this at once, nothing touched (msdr_read still sets a given *ptimestamp to 0). NULL is
 * accepted for device_name and pcur_timestamp. */
#define SDR_ERR_NULL_POINTER (-22)

typedef enum SDRInterfaceEnum { SDR_INTERFACE_RF = 0 } SDRInterfaceEnum;

typedef enum SDRSyncSourceEnum {
    SDR_SYNC_NONE = 0,
    SDR_SYNC_INTERNAL = 1,
    SDR_SYNC_GPS = 2,
    SDR_SYNC_EXTERNAL = 3
} SDRSyncSourceEnum;

typedef enum SDRClockSourceEnum {
    SDR_CLOCK_INTERNAL = 0,
    SDR_CLOCK_EXTERNAL = 1
} SDRClockSourceEnum;

typedef enum SDRSampleFormatEnum {
    SDR_SAMPLE_FMT_CF32 = 0,
    SDR_SAMPLE_FMT_SC32 = 1
} SDRSampleFormatEnum;

typedef enum SDRSampleHWFormatEnum {
    SDR_SAMPLE_HW_FMT_AUTO = 0,
    SDR_SAMPLE_HW_FMT_SC32 = 1,
    SDR_SAMPLE_HW_FMT_CF16 = 2
} SDRSampleHWFormatEnum;

typedef enum SDRRXAntennaEnum { SDR_RX_ANTENNA_RX = 0, SDR_RX_ANTENNA_TX_RX = 1 } SDRRXAntennaEnum;

/* Start parameters filled by the host. Of the arrays, elements 0 and 1 are used (channel 0
 * and channel 1); sample formats are always complex 32-bit float. */
typedef struct SDRStartParams {
    SDRInterfaceEnum interface_type;                 /* not used */
    SDRSyncSourceEnum sync_source;                   /* not used */
    SDRClockSourceEnum clock_source;                 /* not used */
    int64_t sample_rate_num[SDR_MAX_CHANNELS];       /* Hz, numerator */
    int64_t sample_rate_den[SDR_MAX_CHANNELS];       /* denominator (0 counts as 1) */
    SDRSampleFormatEnum rx_sample_fmt;               /* not used */
    SDRSampleFormatEnum tx_sample_fmt;               /* not used */
    SDRSampleHWFormatEnum rx_sample_hw_fmt;          /* not used */
    SDRSampleHWFormatEnum tx_sample_hw_fmt;          /* not used */
    int32_t rx_channel_count;                        /* 1 or 2 */
    int32_t tx_channel_count;                        /* 1 or 2 */
    int64_t rx_freq[SDR_MAX_CHANNELS];               /* LO, Hz */
    int64_t tx_freq[SDR_MAX_CHANNELS];               /* LO, Hz */
    double rx_gain[SDR_MAX_CHANNELS];                /* dB */
    double tx_gain[SDR_MAX_CHANNELS];                /* dB */
    int32_t rx_bandwidth[SDR_MAX_CHANNELS];          /* RF bandwidth, Hz */
    int32_t tx_bandwidth[SDR_MAX_CHANNELS];          /* RF bandwidth, Hz */
    SDRRXAntennaEnum rx_antenna[SDR_MAX_CHANNELS];   /* not used */
    int32_t rf_port_count;                           /* ports msdr_start starts */
    int32_t tx_port_channel_count[SDR_MAX_CHANNELS]; /* not used */
    int32_t rx_port_channel_count[SDR_MAX_CHANNELS]; /* not used */
    int32_t dma_buffer_count;                        /* not used */
    int32_t dma_buffer_len;                          /* not used */
} SDRStartParams;

typedef struct SDRStats {
    int64_t tx_underflow_count;
    int64_t rx_overflow_count;
} SDRStats;

typedef void (*msdr_printf_cb)(void *opaque, const char *fmt, ...);

ECPRI_EXTERN_C_BEGIN

/* A new handle (a zeroed driver object carrying the signature, its transports without a
 * socket until the start opens them: -1), or NULL when no memory. args is not used. */
ECPRI_API RavarOVIState *msdr_open(const char *args);

/* Converts the start parameters into the board start values (rewriting elements 1 from
 * elements 0 of a side whose channel count is 1) and starts the driver with the full board
 * bring-up: 0, -1 for a channel count outside 1..2 (nothing started), SDR_ERR_NULL_POINTER for
 * a NULL p, or the bring-up's failure code (-22: workers running, -10: driver stopped).
 * device_name may be NULL. Called again on a handle whose driver runs, it stops that driver
 * first and starts afresh. */
ECPRI_API int32_t msdr_set_default_start_params(RavarOVIState *s, SDRStartParams *p,
                                                const char *device_name);
/* Sets up the TX cores and starts the RX cores of ports 0 .. rf_port_count - 1 at board time
 * `timestamp`, each port's received samples of an earlier start dropped first. Returns 0, or
 * SDR_ERR_NULL_POINTER for a NULL p. */
ECPRI_API int msdr_start(RavarOVIState *s, const SDRStartParams *p, uint64_t timestamp);
/* Stops every channel's RX core and prints its last TX error report; the driver runs on.
 * Returns 0. */
ECPRI_API int msdr_stop(RavarOVIState *s);

/* Gains in dB of channel 0 or 1. A channel other than 0 and 1 prints
 * "<call>: this channel dose not exist" and changes nothing (0, or 89.0 / 0.0 from the
 * getters). Without an initialised AD9361 the calls print "<call>: AD9361 not initialised"
 * and return -1 (setters) or 0.0 (getters). */
ECPRI_API int msdr_set_tx_gain(RavarOVIState *s, int channel, double gain);
ECPRI_API int msdr_set_rx_gain(RavarOVIState *s, int channel, double gain);
ECPRI_API double msdr_get_tx_gain(RavarOVIState *s, int channel);
ECPRI_API double msdr_get_rx_gain(RavarOVIState *s, int channel);

/* Not implemented: print "<call>: not implemented" and return 0.0, 0 or nothing. */
ECPRI_API double msdr_get_abs_tx_power(RavarOVIState *s, int channel);
ECPRI_API double msdr_get_abs_rx_power(RavarOVIState *s, int channel);
ECPRI_API int64_t sdr_get_tai_time(RavarOVIState *s, int *ptai_offset);
ECPRI_API void msdr_dump_info(RavarOVIState *s, msdr_printf_cb cb, void *opaque);

/* One burst of `count` bytes per plane (samples[0]: channel 0, samples[1]: channel 1, complex
 * float, 8 bytes a sample) starting at board time `timestamp`: the bytes taken per plane, or
 * the send streamer's negative code; SDR_ERR_NULL_POINTER when samples or either plane is NULL.
 * pcur_timestamp is not written and may be NULL. */
ECPRI_API int64_t msdr_write(RavarOVIState *s, uint64_t timestamp, void **samples, uint32_t count,
                             int port_index, int64_t *pcur_timestamp, uint16_t timeout_ms);
/* Up to `count` bytes per plane, ending at the end of a burst; re-synchronises on partial
 * bursts at most 8 times. *ptimestamp: board time of the first sample, or 0. Returns the bytes
 * placed per plane or the receive streamer's negative code (-19: nothing in time);
 * SDR_ERR_NULL_POINTER when ptimestamp, samples or either plane is NULL. */
ECPRI_API int64_t msdr_read(RavarOVIState *s, uint64_t *ptimestamp, void **samples, uint32_t count,
                            int port_index, uint16_t timeout_ms);

/* Board time from the board's time-keeper (a failed word reads 0xFFFFFFFF). */
ECPRI_API uint64_t get_realtime(RavarOVIState *s);
/* Stops the driver and frees the handle, which is invalid afterwards. */
ECPRI_API void msdr_close(RavarOVIState *s);
/* The channel's TX underflow and RX overflow counts. Returns 0, or SDR_ERR_NULL_POINTER for a
 * NULL m. */
ECPRI_API int msdr_get_stats(RavarOVIState *s, SDRStats *m, int port_index);
/* Switches the radio loopback of the port's TX core. */
ECPRI_API void msdr_radio_loopback(RavarOVIState *s, uint8_t port, uint8_t enable);

ECPRI_EXTERN_C_END

#endif
