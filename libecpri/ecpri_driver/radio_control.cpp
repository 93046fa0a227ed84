// Control of a channel core's radio side: RX starts (counted, endless, timed) and stop, the RX
// and TX set-ups that arm the board's error reports, radio loopback and the TX refresh.
// Results of the register accesses are not checked: each call goes through all its steps.
#include <stdio.h>

#include "channel_core_access.h"
#include "ecpri_driver.h"
#include "shared_fields.h"

namespace {

namespace core = ecpri::core;
using core::Side;

// These two go out as `tx_nrx_chn`: the access layer takes 1 as the TX id and every other value as
// the RX id.
constexpr uint8_t kRxCore = 0;
constexpr uint8_t kTxCore = 1;

// Returns the word as the access left it: a successful write replaces it with the data of the
// acknowledgement, a failed one leaves the requested value in place.
uint32_t write_rx(channel_st *ch, uint32_t offset, uint32_t value) {
    uint32_t data = value;
    ecradio_write_radio(ch, offset, &data, kRxCore);
    return data;
}

// Goes out as two 32-bit writes, the low word first and the high word at offset + 4. When the low
// word fails, the high word is not sent.
void write_rx_64(channel_st *ch, uint32_t offset, uint64_t value) {
    uint64_t data = value;
    ecradio_write_radio_64(ch, offset, &data, kRxCore);
}

// Zeroes the TX side's sequence number and flow-control counts before its stream core is
// programmed again.
void reset_tx_flow_state(tx_channel_st &tx) {
    namespace shared = ecpri::shared;
    shared::store(tx.seq_num, 0);
    shared::store(tx.flowcontrol_credit.num_bytes_send, 0);
    tx.drop_next_tx_pkt = 0;
    shared::store(tx.flowcontrol_credit.num_bytes_recv, 0);
    shared::store(tx.flowcontrol_rsp.seq_num, 0);
    shared::store(tx.flowcontrol_ack.seq_num, 0);
    shared::store(tx.flowcontrol_credit.num_pkt_send, 0);
    shared::store(tx.flowcontrol_credit.num_pkt_recv, 0);
}

}  // namespace

extern "C" {

// A `num_words` of 0 selects the endless command. Otherwise the count is written first, because
// the command that uses it must find it in the register.
int ecradio_start_radio_rx(channel_st *driver_channel_ptnr, uint64_t num_words) {
    if (num_words != 0) {
        write_rx_64(driver_channel_ptnr, core::kRadioRxNumWords, num_words);
        write_rx(driver_channel_ptnr, core::kRadioRxCmd, core::kRxCmdCount);
    } else {
        write_rx(driver_channel_ptnr, core::kRadioRxCmd, core::kRxCmdEndless);
    }
    return 0;
}

// The command word combines the timed flag with either the count or the endless flag. It is
// written last, after the count and the start time it refers to.
int ecradio_start_radio_rx_timed(channel_st *driver_channel_ptnr, uint64_t num_words,
                                 uint64_t start_time) {
    uint32_t cmd = core::kRxCmdTimed | core::kRxCmdEndless;
    if (num_words != 0) {
        write_rx_64(driver_channel_ptnr, core::kRadioRxNumWords, num_words);
        cmd = core::kRxCmdTimed | core::kRxCmdCount;
    }
    write_rx_64(driver_channel_ptnr, core::kRadioRxStartTime, start_time);
    write_rx(driver_channel_ptnr, core::kRadioRxCmd, cmd);
    return 0;
}

int ecradio_stop_rx(channel_st *driver_channel_ptnr) {
    write_rx(driver_channel_ptnr, core::kRadioRxCmd, core::kRxCmdStop);
    return 0;
}

// Sets up error reporting and packet sizes before the start command, so that the first packets
// already follow them. A `start_time` of 0 starts without a time, and an `nsamp` of 0 runs
// endlessly in both cases.
int ecradio_init_radio_rx_timed(channel_st *driver_channel_ptnr, uint64_t start_time,
                                uint64_t nsamp, uint32_t data_wpp, uint32_t data_wpb) {
    channel_st &ch = *driver_channel_ptnr;
    core::reset_overflow(ch);
    write_rx(&ch, core::kRadioRxErrDstid, ch.crnt_src_id);
    write_rx(&ch, core::kRadioRxErrAddr, core::kRxReportAddr);
    core::register_report(ch, core::kRxReportAddr, ecradio_rx_error_handle);
    const uint32_t acknowledged = write_rx(&ch, core::kRadioRxWordsPerPkt, data_wpp);
    // Keeps the size the board acknowledged rather than the one asked for. If the write failed,
    // this is `data_wpp` itself.
    ch.rx_channel.dataw_pkt = static_cast<uint16_t>(acknowledged);
    write_rx(&ch, core::kRadioRxWordsPerBurst, data_wpb);
    if (start_time != 0) {
        return ecradio_start_radio_rx_timed(&ch, nsamp, start_time);
    }
    return ecradio_start_radio_rx(&ch, nsamp);
}

int ecradio_init_radio_tx_timed(channel_st *driver_channel_ptnr, uint32_t idle_value,
                                uint32_t error_policy) {
    channel_st &ch = *driver_channel_ptnr;
    core::raise_active_txchn(ch);
    core::reset_underflow(ch);
    core::program_tx_radio(ch, idle_value, error_policy);
    core::register_report(ch, core::kTxReportAddr, ecradio_tx_error_handle);
    return 0;
}

int ecradio_fpgaradio_loopback(channel_st *driver_channel_ptnr, uint8_t radio_loopback) {
    channel_st &ch = *driver_channel_ptnr;
    core::raise_active_txchn(ch);
    core::reset_underflow(ch);
    // Every nonzero argument is written as 1.
    uint32_t data = radio_loopback != 0 ? 1 : 0;
    ecradio_write_radio(&ch, core::kRadioLoopback, &data, kTxCore);
    return 0;
}

// Takes the clear and flush register through 2, 3 and back to 0, then zeroes the host's
// flow-control counts before the stream core is programmed, so that both sides count from the
// beginning again. The radio ends up with the default idle value and error policy, whatever
// ecradio_init_radio_tx_timed was given earlier.
int ecradio_fpgaradio_txrefresh(channel_st *driver_channel_ptnr) {
    channel_st &ch = *driver_channel_ptnr;
    core::raise_active_txchn(ch);
    core::reset_underflow(ch);
    core::labelled_write(ch, Side::Rx, "flusher test ", core::kSrClearFlush, 2);
    printf("activating clear & flush chn[%d]\n", ch.channel_index);
    core::labelled_write(ch, Side::Rx, "clear ", core::kSrClearFlush, 3);
    core::labelled_write(ch, Side::Rx, "release clear AND flush ", core::kSrClearFlush, 0);
    puts("program fcs ");
    reset_tx_flow_state(ch.tx_channel);
    core::program_tx_core(ch);
    core::program_error_table(ch);
    core::program_tx_sync(ch);
    core::reset_underflow(ch);
    core::program_tx_radio(ch, core::kTxIdleDefault, core::kTxErrPolicyDefault);
    return 0;
}

}  // extern "C"
