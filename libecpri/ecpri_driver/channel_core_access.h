// A channel's board core as the radio-channel calls reach it: the register map of its stream
// core and radio space, untimed register accesses on its RX or TX id, the host registrations
// that receive its error reports, and the channel fields those calls keep. Internal.
#pragma once

#include <stdint.h>

#include "ecpri_dev_type.h"

namespace ecpri::core {

// Stream-core registers (real-time-control addresses of the core).
inline constexpr uint32_t kSrCrntSrcSid = 0x14;
inline constexpr uint32_t kSrClearRx = 0x18;
inline constexpr uint32_t kSrSinkDstSid = 0x1C;
inline constexpr uint32_t kSrClearFlush = 0x20;
inline constexpr uint32_t kSrNextDstSid = 0x24;
inline constexpr uint32_t kSrRespOutDstSid = 0x28;
inline constexpr uint32_t kSrPrevSrcSid = 0x2C;
inline constexpr uint32_t kSrErrorPolicy = 0x40;
inline constexpr uint32_t kSrIcoreErrDstid = 0x44;
inline constexpr uint32_t kSrIcoreErrAddr = 0x48;
inline constexpr uint32_t kSrFlowCtrlBytesPerRsp = 0x4C;
inline constexpr uint32_t kSrPktSync = 0x50;
inline constexpr uint32_t kSrFlowCtrlEn = 0x64;
inline constexpr uint32_t kSrFlowCtrlWindowSize = 0x68;
inline constexpr uint32_t kSrFlowCtrlPktLimit = 0x6C;

// Bases of the shared and the radio register space.
inline constexpr uint32_t kSharedBase = 0x100;
inline constexpr uint32_t kRadioBase = 0x200;

// Radio registers (offsets in the radio space).
inline constexpr uint32_t kRadioLoopback = 0x00;
inline constexpr uint32_t kRadioRxCmd = 0x14;
inline constexpr uint32_t kRadioRxNumWords = 0x18;   // 64 bits
inline constexpr uint32_t kRadioRxStartTime = 0x20;  // 64 bits
inline constexpr uint32_t kRadioRxWordsPerPkt = 0x28;
inline constexpr uint32_t kRadioRxWordsPerBurst = 0x2C;
inline constexpr uint32_t kRadioRxErrDstid = 0x34;
inline constexpr uint32_t kRadioRxErrAddr = 0x38;
inline constexpr uint32_t kRadioTxIdle = 0x40;
inline constexpr uint32_t kRadioTxErrPolicy = 0x44;
inline constexpr uint32_t kRadioTxErrDstid = 0x50;
inline constexpr uint32_t kRadioTxErrAddr = 0x54;

// RADIO_RX_CMD values.
inline constexpr uint32_t kRxCmdStop = 0;
inline constexpr uint32_t kRxCmdCount = 1;
inline constexpr uint32_t kRxCmdEndless = 2;
inline constexpr uint32_t kRxCmdTimed = 0x80000000u;

// Host register addresses of the board's error reports.
inline constexpr uint32_t kRxReportAddr = 0xA31D3;
inline constexpr uint32_t kTxReportAddr = 0xB27EC;
inline constexpr uint32_t kCoreErrorAddr = 0xFBD17;  // + kind, kind 0 .. 4
inline constexpr unsigned kCoreErrorKinds = 5;

// TX error policy and idle value of the TX refresh.
inline constexpr uint32_t kTxIdleDefault = 0;
inline constexpr uint32_t kTxErrPolicyDefault = 22;

// Which id of the channel a request is addressed to.
enum class Side { Rx, Tx };

uint16_t core_id(const channel_st &ch, Side side);

// One untimed stream-core write on the side's id; the result is the master's.
rtc_reg_st stream_write(channel_st &ch, Side side, uint32_t addr, uint32_t value);
// Prints `label` and a newline, then makes the write.
void labelled_write(channel_st &ch, Side side, const char *label, uint32_t addr, uint32_t value);

// Registers a host report address with a callback run after each board write (flags 4);
// the result of rtc_slave_add_dbreg.
int register_report(channel_st &ch, uint32_t addr, RtcOpHandler handler);

// The TX calls' bookkeeping: active_txchn raised to cover the channel.
void raise_active_txchn(channel_st &ch);

// Error counters, counted by the slave worker and reset and read by callers.
void reset_overflow(channel_st &ch);
void reset_underflow(channel_st &ch);
void count_overflow(channel_st &ch);
void count_underflow(channel_st &ch);

// The TX half of the stream-core programming: ids, response size, error policy and the
// stream core's error-report target (with their lines), then the error-report table.
void program_tx_core(channel_st &ch);
void program_error_table(channel_st &ch);
// Packet sync and the sink's destination id, which end the TX half.
void program_tx_sync(channel_st &ch);

// The TX radio core's error reporting: idle value, policy, report target and address.
void program_tx_radio(channel_st &ch, uint32_t idle_value, uint32_t error_policy);

// Words per packet of the channel's RX MTU: (mtu - 16) / 8, truncated toward zero.
int32_t words_per_packet(const channel_st &ch);

}  // namespace ecpri::core
