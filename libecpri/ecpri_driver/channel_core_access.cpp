/*
 * Turns a channel's settings into register writes to its board core and keeps the channel's shared
 * counters. Stream-core writes all pass through stream_write, which addresses them by side, while
 * radio registers go through write_radio. The programming functions read ids and settings as they
 * run, so those must be filled in beforehand. They drop the write results, so a failed write
 * neither stops the sequence nor reaches the caller.
 */
#include "channel_core_access.h"

#include <stdio.h>

#include "ecpri_driver.h"

namespace ecpri::core {

namespace {

constexpr uint32_t kCallOnWrite = 4;

// Bit 31 is the enable and the rest the byte count: enabled with 4096 gives 0x80001000. The flag
// is widened to unsigned first so that the shift cannot reach an int's sign bit.
uint32_t sink_response_setting(const fc_sink_setting_st &s) {
    return uint32_t{s.encnsumd} << 31 | s.byteprsp;
}

// Packs four flags into bits 3 to 0; wunb and pcon alone give 8 + 2 = 10. Each must be 0 or 1, or
// it spills into higher bits.
uint32_t sink_error_policy(const fc_sink_setting_st &s) {
    return uint32_t{s.errpolcy_wunb} << 3 | uint32_t{s.errpolcy_wunp} << 2 |
           uint32_t{s.errpolcy_pcon} << 1 | s.errpolcy_opkt;
}

void write_radio(channel_st &ch, uint32_t offset, uint32_t value) {
    uint32_t data = value;
    ecradio_write_radio(&ch, offset, &data, 1);
}

}  // namespace

uint16_t core_id(const channel_st &ch, Side side) {
    return side == Side::Tx ? ch.tx_channel.next_dst_id : ch.rx_channel.prv_src_id;
}

rtc_reg_st stream_write(channel_st &ch, Side side, uint32_t addr, uint32_t value) {
    // Zeroed so that the fields not set below go out as 0.
    rtc_reg_st req{};
    req.dstid = core_id(ch, side);
    req.addr = addr;
    req.data = value;
    return rtc_master_reg_write(&ch, &req);
}

void labelled_write(channel_st &ch, Side side, const char *label, uint32_t addr, uint32_t value) {
    puts(label);
    stream_write(ch, side, addr, value);
}

int register_report(channel_st &ch, uint32_t addr, RtcOpHandler handler) {
    rtc_reg_st entry{};
    entry.addr = addr;
    entry.flags = kCallOnWrite;
    entry.rtc_handler = handler;
    return rtc_slave_add_dbreg(&ch, entry);
}

void raise_active_txchn(channel_st &ch) {
    if (ch.ecpri_driver == nullptr || ch.channel_index < 0) {
        return;
    }
    block_node_st &node = ch.ecpri_driver->block_node;
    // Comparing and storing under one lock keeps a lower channel from overwriting a higher count.
    // Index 2 raises 1 to 3; index 0 then leaves 3 alone.
    pthread_mutex_lock(&node.channelshared_mutex);
    if (node.active_txchn <= ch.channel_index) {
        node.active_txchn = static_cast<uint8_t>(ch.channel_index + 1);
    }
    pthread_mutex_unlock(&node.channelshared_mutex);
}

void reset_overflow(channel_st &ch) {
    // Relaxed order is enough because the counter publishes no other data; atomicity keeps a reset
    // and a concurrent count from tearing.
    __atomic_store_n(&ch.rx_channel.overflow_count, 0, __ATOMIC_RELAXED);
}

void reset_underflow(channel_st &ch) {
    __atomic_store_n(&ch.tx_channel.underflow_count, 0, __ATOMIC_RELAXED);
}

void count_overflow(channel_st &ch) {
    __atomic_fetch_add(&ch.rx_channel.overflow_count, 1, __ATOMIC_RELAXED);
}

void count_underflow(channel_st &ch) {
    __atomic_fetch_add(&ch.tx_channel.underflow_count, 1, __ATOMIC_RELAXED);
}

// The core takes next_dst_id as its own id, while the host's crnt_src_id becomes both its previous
// source and its error destination.
void program_tx_core(channel_st &ch) {
    const fc_sink_setting_st &sink = ch.tx_channel.fc_sink_setting;
    labelled_write(ch, Side::Tx, "SR_CRNT_SRC_SID ", kSrCrntSrcSid, ch.tx_channel.next_dst_id);
    labelled_write(ch, Side::Tx, "SR_PREV_SRC_SID ", kSrPrevSrcSid, ch.crnt_src_id);
    labelled_write(ch, Side::Tx, "SR_FLOW_CTRL_BYTES_PER_RSP ", kSrFlowCtrlBytesPerRsp,
                   sink_response_setting(sink));
    labelled_write(ch, Side::Tx, "SR_ERROR_POLICY ", kSrErrorPolicy, sink_error_policy(sink));
    labelled_write(ch, Side::Tx, "SR_ICORE_ERR_DSTID ", kSrIcoreErrDstid, ch.crnt_src_id);
}

void program_error_table(channel_st &ch) {
    for (uint32_t k = 0; k < kCoreErrorKinds; ++k) {
        // The kind sits above bit 23 and the host address below it, so addresses must fit 24 bits:
        // kind 2 gives 0x020FBD19.
        stream_write(ch, Side::Tx, kSrIcoreErrAddr, k << 24 | (kCoreErrorAddr + k));
    }
}

void program_tx_sync(channel_st &ch) {
    const fc_sink_setting_st &sink = ch.tx_channel.fc_sink_setting;
    stream_write(ch, Side::Tx, kSrPktSync, uint32_t{sink.enpktsync} << 31 | sink.syncresved);
    stream_write(ch, Side::Tx, kSrSinkDstSid, ch.crnt_src_id);
}

void program_tx_radio(channel_st &ch, uint32_t idle_value, uint32_t error_policy) {
    write_radio(ch, kRadioTxIdle, idle_value);
    write_radio(ch, kRadioTxErrPolicy, error_policy);
    write_radio(ch, kRadioTxErrDstid, ch.crnt_src_id);
    write_radio(ch, kRadioTxErrAddr, kTxReportAddr);
}

// The cast to signed comes before the subtraction, so a small MTU cannot wrap to a huge count:
// 8000 gives 998, 20 gives 0 and 0 gives -2. Callers must expect results below 1.
int32_t words_per_packet(const channel_st &ch) {
    return (static_cast<int32_t>(ch.rx_channel.mtu_size) - 16) / 8;
}

}  // namespace ecpri::core
