/* The radio driver's exported C interface. */
#ifndef ECPRI_DRIVER_H
#define ECPRI_DRIVER_H

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#include "ecpri_board.h"
#include "ecpri_dev_type.h"
#include "ecpri_export.h"

ECPRI_EXTERN_C_BEGIN

/* ---- Driver object defaults and transports ---- */

/* Fills the defaults: 0. A driver that is running is left as it is: -16, with a message. A
 * transceiver state that an earlier bring-up of the object made is given back. */
ECPRI_API int ecpri_init_value(ecpri_driver_st *ecpri_driver_obj);
/* Recomputes the channel's queue-depth figures: 0, or -22 (nothing changed, with a message)
 * when either half's MTU is 0. */
ECPRI_API int update_max_qunum(channel_st *driver_channel_ptnr);
ECPRI_API int ecpri_transport_init(ecpri_driver_st *ecpri_driver_obj, const char *device_name);

/* ---- Packet queues ---- */

ECPRI_API QNode_ecpkt *newNode_ecpkt(ecpri_pkt_t k);
ECPRI_API Queue_ecpkt *createQueue_ecpkt(uint32_t n_pkt_max, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
ECPRI_API void enQueue_ecpkt(Queue_ecpkt *q, ecpri_pkt_t k);
ECPRI_API void deQueue_ecpkt(Queue_ecpkt *q);
ECPRI_API void destroyQueue_ecpkt(Queue_ecpkt *q);

/* ---- Thread-primitive wrappers and thread set-up ---- */

ECPRI_API int pthread_mutex_init_rc_errors(pthread_mutex_t *mutex, const pthread_mutexattr_t *attr);
ECPRI_API int pthread_cond_init_rc_errors(pthread_cond_t *cond, const pthread_condattr_t *attr);
ECPRI_API int pthread_mutex_lock_rc_errors(pthread_mutex_t *mutex);
ECPRI_API int pthread_mutex_trylock_rc_errors(pthread_mutex_t *mutex);
ECPRI_API int pthread_mutex_unlock_rc_errors(pthread_mutex_t *mutex);
ECPRI_API int pthread_cond_broadcast_rc_errors(pthread_cond_t *cond);
ECPRI_API int pthread_cond_timedwait_rc_errors(pthread_cond_t *cond, pthread_mutex_t *mutex,
                                               const struct timespec *abstime);
ECPRI_API int pthread_cond_destroy_rc_errors(pthread_cond_t *cond);
ECPRI_API void thread_configure(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- Register database ---- */

ECPRI_API regsdb_st *createRegDB(void);
ECPRI_API int findindexRegDB(regsdb_st *rdb, rtc_reg_st rtcs_reg);
ECPRI_API int readRegDB(regsdb_st *rdb, rtc_reg_st *rtcs_reg, uint16_t index);
ECPRI_API int insertRegDB(regsdb_st *rdb, rtc_reg_st rtcs_reg);
ECPRI_API int replaceRegDB(regsdb_st *rdb, rtc_reg_st rtcs_reg, uint16_t index);
ECPRI_API int broadcastRegDB(regsdb_st *rdb);
ECPRI_API int readRegBlkDB(regsdb_st *rdb, rtc_reg_st *rtcs_reg, uint16_t index, uint32_t flags,
                           struct timespec ts);
ECPRI_API int deleteRegDB(regsdb_st *rdb, uint16_t index);
ECPRI_API void destroyRegDB(regsdb_st *rdb);

/* ---- Driver start and stop ---- */

/* Defaults, then the start; always 1. A driver that is running is stopped first. */
ECPRI_API int32_t transport_init(const char *device_name, ecpri_driver_st *ecpri_driver_obj);
/* Creates the staging buffers, queues and register databases, opens the transports and starts
 * the workers: 0. A driver that is already running is left as it is: -16, with a message.
 * Every configured channel is linked to the object; a transport 0 .. n_channels without ports
 * or board address, or a channel half with an MTU of 0, starts nothing: -22, with a message. */
ECPRI_API int ecpri_run_proc(ecpri_driver_st *ecpri_driver_obj, const char *device_name);
/* Stops the workers and releases what the start created, the transports' receive buffers
 * included; the Etherbone socket stays open. Returns 0 at once when the driver is not
 * running. */
ECPRI_API int ecpri_stop_proc(ecpri_driver_st *ecpri_driver_obj);

#ifndef ECPRI_FLAVOR_SDRTARVO
/* Prints the current local time with milliseconds. */
ECPRI_API void timee(void);
/* True when the socket becomes readable within timeout_ms. */
ECPRI_API bool wait_for_recv_ready(int sock_fd, int32_t timeout_ms);
#endif

/* ---- Workers ---- */

/* Thread bodies of the read and write workers (arg: the driver object) and their
 * cancellation clean-ups. */
ECPRI_API void *rd_worker(void *arg);
ECPRI_API void *wr_worker(void *arg);
ECPRI_API void exiting_rd_worker(void *arg);
ECPRI_API void exiting_wr_worker(void *arg);

/* ---- Real-time-control master and slave ---- */

/* One register access on the channel's board core; blocks until the acknowledgement, 10 ms
 * (status 6) or the driver's stop (status 1). Status 0 is replaced by the board's status.
 * A driver that is not running sends nothing: status 1. */
ECPRI_API rtc_reg_st rtc_master_reg_read(channel_st *driver_channel_ptnr, rtc_reg_st *reg_send);
ECPRI_API rtc_reg_st rtc_master_reg_write(channel_st *driver_channel_ptnr, rtc_reg_st *reg_send);
ECPRI_API rtc_reg_st rtc_master_reg_write_read(channel_st *driver_channel_ptnr,
                                               rtc_reg_st *reg_send);
ECPRI_API void rtc_master_reg(channel_st *driver_channel_ptnr, rtc_reg_st *reg_send,
                              rtc_reg_st *reg_recv, uint8_t opcode);
/* Send worker (arg: the channel record), acknowledgement worker (arg: the driver object) and
 * their cancellation clean-ups. */
ECPRI_API void *rtc_master_sworker(void *arg);
ECPRI_API void *rtc_master_rworker(void *arg);
ECPRI_API void exiting_rtc_master_sworker(void *arg);
ECPRI_API void exiting_rtc_master_rworker(void *arg);

/* Slave worker (arg: the driver object): applies the board's requests to the channels'
 * register databases, runs the entries' callbacks and acknowledges unless ack_plc is set. */
ECPRI_API void *rtc_slave_worker(void *arg);
ECPRI_API void exiting_rtc_slave_worker(void *arg);
/* Registers (or replaces whole) the entry of rtcs_reg.addr; -16 when the database is full. */
ECPRI_API int rtc_slave_add_dbreg(channel_st *driver_channel_ptnr, rtc_reg_st rtcs_reg);
/* Copies the entry of rtcs_reg->addr out and clears its new-data bit; -16 when unknown. */
ECPRI_API int rtc_slave_read_dbreg_nb(channel_st *driver_channel_ptnr, rtc_reg_st *rtcs_reg);
/* Waits until the entry's flags equal `flags` or the absolute CLOCK_REALTIME deadline ts: 0
 * (entry copied, new-data bit cleared) or -16 (deadline passed, or unknown address). */
ECPRI_API int rtc_slave_read_dbreg_blk(channel_st *driver_channel_ptnr, rtc_reg_st *rtcs_reg,
                                       uint32_t flags, struct timespec ts);

/* ---- IQ streamers and channel workers ---- */

/* Fill the caller's buffers (data_buff[0], and data_buff[1] in two-buffer modes) from the
 * channel's IQ packets. recv_mode: 0 fill data_length, 1 return after the first packet that
 * delivered samples, 2 return after an end-of-burst packet. timeout in ms, 0 means 10.
 * Returns the caller bytes placed in each buffer, -19 when nothing arrived in time, -10 when
 * nothing was taken (also, with a message, for a channel of a driver that is not running). */
ECPRI_API int64_t rx_streamer(channel_st *driver_channel_ptnr, void **data_buff,
                              uint32_t data_length, pkt_info_st *pkt_info, uint8_t recv_mode,
                              uint16_t timeout, conv_mode conv_mode);
/* Cut the caller's samples into IQ packets and send them, waiting a bounded time for
 * flow-control credit. Returns the caller bytes taken from each buffer, -16 when a packet
 * was refused as too large, or -10 (with a message, nothing sent) for a channel of a driver
 * that is not running. */
ECPRI_API int64_t tx_streamer(channel_st *driver_channel_ptnr, void **data_buff,
                              uint32_t data_length, pkt_info_st pkt_info, uint16_t timeout,
                              conv_mode conv_mode);
/* One packet of the above: ts2 is the absolute CLOCK_REALTIME deadline. */
ECPRI_API int32_t rx_streamer_onepkt(channel_st *driver_channel_ptnr, void **data_buff,
                                     uint32_t ochn_buff_length, uint32_t ochn_offset_buff,
                                     pkt_info_st *pkt_info, struct timespec ts2,
                                     conv_mode conv_mode);
ECPRI_API int32_t tx_streamer_onepkt(channel_st *driver_channel_ptnr, void **data_buff,
                                     uint32_t ichn_buff_length, uint32_t ichn_data_offset,
                                     pkt_info_st *pkt_info, struct timespec ts2,
                                     conv_mode conv_mode);
/* Convert buff_counter packet bytes between the packet buffer (*outdata_buff at
 * outdata_offset) and the caller's buffers (indata_buff at indata_offset): packet to caller
 * for receive, caller to packet for send. *ret gets the count in caller bytes. */
ECPRI_API void rxstrm_tpye_convertor(int32_t *ret, conv_mode conv_mode, void **indata_buff,
                                     uint32_t indata_offset, unsigned char **outdata_buff,
                                     uint16_t outdata_offset, uint32_t buff_counter);
ECPRI_API void txstrm_tpye_convertor(int32_t *ret, conv_mode conv_mode, void **indata_buff,
                                     uint32_t indata_offset, unsigned char **outdata_buff,
                                     uint16_t outdata_offset, uint32_t buff_counter);

/* Optional queued IQ pipeline of one channel: thread bodies taking the channel_st, and their
 * cancellation clean-ups. Started and cancelled by the caller, before the driver's stop. */
ECPRI_API void *ecpri_recv(void *arg);
ECPRI_API void *ecpri_send(void *arg);
ECPRI_API void exiting_ecpri_recv(void *arg);
ECPRI_API void exiting_ecpri_send(void *arg);

/* ---- Sample-format converters ---- */

/* Block converters between the board's packet samples (sc16: I then Q, signed 16-bit; two
 * channels per 8-byte frame I0, Q0, I1, Q1) and callers' sample buffers (fc32: I then Q,
 * IEEE single; or sc16 in host order, one plane per channel). The blocks must not overlap;
 * no alignment is needed. Only a byte-order flag of 1 swaps the bytes of each 16-bit value
 * on the side the flag names (any other value means no swap). `bytes` counts the block the
 * table of each function names; a trailing remainder smaller than the function's unit is
 * neither read nor written. Float to 16-bit: the single-precision product with `scale`,
 * rounded to the nearest integer with ties to even (both roundings to nearest whatever the
 * thread's rounding mode), saturated to [-32768, 32767]; NaN gives -32768. 16-bit to float:
 * value times `scale`, rounded once.
 * Callable from any thread; nothing is allocated. Needs a processor with AVX2. */

/* sc16 block to fc32 block twice as long; `bytes`: input bytes, unit 8 (four values). */
ECPRI_API void ectype_conv_1chn_sc16_1chn_fc32(const void *sc16_in0, void *fc32_out0, float scale,
                                               size_t bytes, uint8_t chg_iendian);
/* fc32 block to sc16 block half as long; `bytes`: output bytes, unit 8 (four values). */
ECPRI_API void ectype_conv_1chn_fc32_1chn_sc16(const void *fc32_in0, void *sc16_out0, float scale,
                                               size_t bytes, uint8_t chg_oendian);
/* Two-channel sc16 frames to two fc32 planes; `bytes`: input bytes, also the bytes written to
 * each plane; unit one frame. */
ECPRI_API void ectype_conv_1chn_sc16_2chn_fc32(const void *sc16_in0, void *fc32_out0,
                                               void *fc32_out1, float scale, size_t bytes,
                                               uint8_t chg_iendian);
/* Two fc32 planes to two-channel sc16 frames; `bytes`: output bytes, also the bytes read from
 * each plane; unit one frame. */
ECPRI_API void ectype_conv_2chn_fc32_1chn_sc16(const void *fc32_in0, const void *fc32_in1,
                                               void *sc16_out0, float scale, size_t bytes,
                                               uint8_t chg_oendian);
/* Two-channel sc16 frames to two sc16 planes each half as long; `bytes`: input bytes; unit
 * one frame. Values move unchanged apart from the byte order: `scale` is not applied. */
ECPRI_API void ectype_conv_1chn_sc16_2chn_sc16(const void *sc16_in0, void *sc16_out0,
                                               void *sc16_out1, int16_t scale, size_t bytes,
                                               uint8_t chg_iendian);
/* Two sc16 planes each half as long to two-channel sc16 frames; `bytes`: output bytes; unit
 * one frame. Values move unchanged apart from the byte order: `scale` is not applied. */
ECPRI_API void ectype_conv_2chn_sc16_1chn_sc16(const void *sc16_in0, const void *sc16_in1,
                                               void *sc16_out0, int16_t scale, size_t bytes,
                                               uint8_t chg_oendian);
/* Copies `bytes` bytes, reversing the bytes of every 2-, 4- or 8-byte word when `chg_endian`
 * is 1; unit one word. */
ECPRI_API void ectype_bswap_1chn_sc16_1chn_sc16(const void *sc16_in0, void *sc16_out0, size_t bytes,
                                                uint8_t chg_endian);
ECPRI_API void ectype_bswap_1chn_sc32_1chn_sc32(const void *sc32_in0, void *sc32_out0, size_t bytes,
                                                uint8_t chg_endian);
ECPRI_API void ectype_bswap_1chn_sc64_1chn_sc64(const void *sc64_in0, void *sc64_out0, size_t bytes,
                                                uint8_t chg_endian);

/* ---- Etherbone register transport ---- */

/* Wire form of the record into wr_buffer (no byte at or past buff_length); returns the length
 * the record's counts call for. */
ECPRI_API int etherbone_packet_framer(ethbone_pkt_st *ethbone_pkt, uint8_t *wr_buffer,
                                      int buff_length);
/* Parses wr_buffer into the record (no byte at or past buff_length); returns the length the
 * packet's counts call for. */
ECPRI_API int etherbone_packet_deframer(ethbone_pkt_st *ethbone_pkt, const uint8_t *wr_buffer,
                                        int buff_length);
/* One register read on the Etherbone transport: the value, or 0xFFFFFFFF on failure. A
 * transport that was never opened (no socket, or no board address in si_other) fails both
 * calls with a message and no descriptor touched. */
ECPRI_API uint32_t etherbone_readl(xports_st *ctr_xports, uint32_t addr);
/* One register write; no answer is awaited. */
ECPRI_API void etherbone_writel(xports_st *ctr_xports, uint32_t addr, uint32_t val);
ECPRI_API uint32_t mboardaxil_readl(xports_st *ctr_xports, uint32_t addr);
ECPRI_API void mboardaxil_writel(xports_st *ctr_xports, uint32_t addr, uint32_t val);

/* ---- Radio channels: channel-core registers, control, stream-core set-up, error reports,
 * bench tests ---- */

/* One 32-bit register of the channel core's radio space (RTC address 0x200 + addr) or shared
 * space (0x100 + addr), on the TX core id when tx_nrx_chn is 1, else on the RX core id.
 * 0 with *data set to the value read (or the acknowledged data word of a write); -10 on
 * failure with *data unchanged. The 64-bit forms use addr (low word) and addr + 4 (high). */
ECPRI_API int ecradio_read_radio(channel_st *driver_channel_ptnr, uint32_t addr, uint32_t *data,
                                 uint8_t tx_nrx_chn);
ECPRI_API int ecradio_write_radio(channel_st *driver_channel_ptnr, uint32_t addr, uint32_t *data,
                                  uint8_t tx_nrx_chn);
ECPRI_API int ecradio_read_shared(channel_st *driver_channel_ptnr, uint32_t addr, uint32_t *data,
                                  uint8_t tx_nrx_chn);
ECPRI_API int ecradio_write_shared(channel_st *driver_channel_ptnr, uint32_t addr, uint32_t *data,
                                   uint8_t tx_nrx_chn);
ECPRI_API int ecradio_read_radio_64(channel_st *driver_channel_ptnr, uint32_t addr, uint64_t *data,
                                    uint8_t tx_nrx_chn);
ECPRI_API int ecradio_write_radio_64(channel_st *driver_channel_ptnr, uint32_t addr, uint64_t *data,
                                     uint8_t tx_nrx_chn);

/* RX core: start for num_words words (0: without end), the same at board time start_time,
 * stop; the RX set-up arms the RX error reports and ends with a start (timed when start_time
 * is not 0). The TX set-up arms the TX error reports. Loopback switch and TX refresh (clears
 * the stream core and programs its TX half again). The results of the accesses are not
 * checked: each returns 0. */
ECPRI_API int ecradio_start_radio_rx(channel_st *driver_channel_ptnr, uint64_t num_words);
ECPRI_API int ecradio_start_radio_rx_timed(channel_st *driver_channel_ptnr, uint64_t num_words,
                                           uint64_t start_time);
ECPRI_API int ecradio_stop_rx(channel_st *driver_channel_ptnr);
ECPRI_API int ecradio_init_radio_rx_timed(channel_st *driver_channel_ptnr, uint64_t start_time,
                                          uint64_t nsamp, uint32_t data_wpp, uint32_t data_wpb);
ECPRI_API int ecradio_init_radio_tx_timed(channel_st *driver_channel_ptnr, uint32_t idle_value,
                                          uint32_t error_policy);
ECPRI_API int ecradio_fpgaradio_loopback(channel_st *driver_channel_ptnr, uint8_t radio_loopback);
ECPRI_API int ecradio_fpgaradio_txrefresh(channel_st *driver_channel_ptnr);

/* Stream-core set-up of channels 0 .. n_channels - 1 of a started driver (with the drain of
 * stale IQ from each channel's receive socket and the registrations of the stream cores' error
 * reports). Returns 0. */
ECPRI_API int ecpri_setting_init(ecpri_driver_st *ecpri_driver_obj);

/* Callbacks of the board's error reports (args: the channel_st; data: the reported word; ts:
 * the report's time stamp); each prints the report and returns args. The RX callback counts
 * overruns in rx_channel.overflow_count, the TX callback underruns in
 * tx_channel.underflow_count; the counters are updated atomically (read them with a relaxed
 * atomic load when the driver runs). */
ECPRI_API void *ecradio_seqnumb_error_handle(void *args, uint32_t data, uint64_t ts);
ECPRI_API void *ecradio_seqnumm_error_handle(void *args, uint32_t data, uint64_t ts);
ECPRI_API void *ecradio_length_error_handle(void *args, uint32_t data, uint64_t ts);
ECPRI_API void *ecradio_crc_error_handle(void *args, uint32_t data, uint64_t ts);
ECPRI_API void *ecradio_oth_error_handle(void *args, uint32_t data, uint64_t ts);
ECPRI_API void *ecradio_rx_error_handle(void *args, uint32_t data, uint64_t ts);
ECPRI_API void *ecradio_tx_error_handle(void *args, uint32_t data, uint64_t ts);

/* Bench tests of one channel. The RX captures dump their buffer to "rx_streamer<index>_smp.bin"
 * in the working directory; they return 0, or -12 when a capture buffer cannot be allocated
 * and -22 when nsamp x 8 bytes exceed what one streamer call takes (nothing is started then).
 * timeout in ms; user_data_buff optional (then nothing is dumped). The register tests do
 * nothing and return 0. */
ECPRI_API int ecradio_test_radio_rx(channel_st *driver_channel_ptnr);
ECPRI_API int ecradio_test_radio_rx_timed(channel_st *driver_channel_ptnr, uint64_t start_time,
                                          uint64_t nsamp, uint16_t timeout,
                                          unsigned char *user_data_buff);
ECPRI_API int test_loopback_and_idle(channel_st *driver_channel_ptnr);
ECPRI_API int ecradio_test_radio_tx(channel_st *driver_channel_ptnr);
ECPRI_API int ecradio_test_shared_registers(void);
ECPRI_API int ecradio_test_general_registers(void);
ECPRI_API int ecradio_test_rx_registers(void);
ECPRI_API int ecradio_test_tx_registers(void);

/* ---- end of radio channels ---- */

ECPRI_EXTERN_C_END

#endif
