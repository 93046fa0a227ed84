// Callbacks of the board's error reports, run by the real-time-control slave worker after the
// board writes a registered host address: each prints the report, the RX and TX ones count
// overruns and underruns in the channel's counters.
#include <stdio.h>

#include "channel_core_access.h"
#include "ecpri_driver.h"

namespace {

// Receive codes are compared with the whole data word, unlike the transmit codes below, which
// occupy only its low byte.
constexpr uint32_t kRxLateCmd = 1;
constexpr uint32_t kRxOverrun = 2;

constexpr uint32_t kTxUnderrun = 1;
constexpr uint32_t kTxLateData = 2;
constexpr uint32_t kTxEobAck = 3;
constexpr uint32_t kTxWaitHigh = 4;

// The callbacks' untyped argument must be the channel_st that the report concerns; nothing here
// checks it.
int index_of(void *args) {
    return static_cast<channel_st *>(args)->channel_index;
}

// The log shows only the low 32 bits of a timestamp: 0x100000005 is printed as 5.
unsigned ts_low(uint64_t ts) {
    return static_cast<unsigned>(ts & 0xFFFFFFFFu);
}

// The format must consume an int, an unsigned long and an unsigned int in that order. It arrives
// as a variable, so keep the callers' strings in step with these arguments by hand.
void *core_error(const char *format, void *args, uint32_t data, uint64_t ts) {
    printf(format, index_of(args), static_cast<unsigned long>(data), ts_low(ts));
    return args;
}

}  // namespace

extern "C" {

// This and the next four handlers only print the data word unsplit; they touch no counter. Like
// all handlers here, they return the channel pointer they were given.
void *ecradio_seqnumb_error_handle(void *args, uint32_t data, uint64_t ts) {
    return core_error("chn[%d] SEQNUM B ERRPR RECIVED {seqn_exp,seqnum} {%08lx} @ts:[%x] \n", args,
                      data, ts);
}

void *ecradio_seqnumm_error_handle(void *args, uint32_t data, uint64_t ts) {
    return core_error("chn[%d] SEQNUM M ERRPR RECIVED {seqn_exp,seqnum} {%08lx} @ts:[%x] \n", args,
                      data, ts);
}

void *ecradio_length_error_handle(void *args, uint32_t data, uint64_t ts) {
    return core_error("chn[%d] LENGTH ERRPR RECIVED {length_exp,length} {%08lx} @ts:[%x] \n", args,
                      data, ts);
}

void *ecradio_crc_error_handle(void *args, uint32_t data, uint64_t ts) {
    return core_error("chn[%d] CRC ERRPR RECIVED {crc_exp,crc} {%08lx} @ts:[%x] \n", args, data,
                      ts);
}

void *ecradio_oth_error_handle(void *args, uint32_t data, uint64_t ts) {
    return core_error("chn[%d] OTH ERRPR RECIVED {crc_exp,crc} {%08lx} @ts:[%x] \n", args, data,
                      ts);
}

void *ecradio_rx_error_handle(void *args, uint32_t data, uint64_t ts) {
    auto &ch = *static_cast<channel_st *>(args);
    switch (data) {
        case kRxLateCmd:
            printf("chn[%d] ERR_RX_LATE_CMD @ts:[%x] \n", ch.channel_index, ts_low(ts));
            break;
        case kRxOverrun:
            printf("chn[%d] ERR_RX_OVERRUN @ts:[%x] \n", ch.channel_index, ts_low(ts));
            // Only an overrun is counted; late commands and unknown codes are just printed.
            ecpri::core::count_overflow(ch);
            break;
        default:
            printf("chn[%d] unrecognized error @ts:[%x] \n", ch.channel_index, ts_low(ts));
            break;
    }
    return args;
}

void *ecradio_tx_error_handle(void *args, uint32_t data, uint64_t ts) {
    auto &ch = *static_cast<channel_st *>(args);
    // The low byte selects the report and the upper 24 bits are its value. For example, 0x00001203
    // has code 3 and value 0x12, so it prints as an end-of-burst acknowledgement with seqid
    // 0x00000012.
    const uint32_t code = data & 0xFF;
    const auto mdata = static_cast<unsigned long>(data >> 8);
    const int i = ch.channel_index;
    switch (code) {
        case kTxUnderrun:
            printf("chn[%d] ERR_TX_UNDERRUN error_mdata 0x%08lx @ts:[%x] \n", i, mdata, ts_low(ts));
            ecpri::core::count_underflow(ch);
            break;
        case kTxLateData:
            // The value is printed in decimal after the 0u prefix: data 0x00006402 has code 2 and
            // value 0x64, shown as 0u00000100.
            printf("chn[%d] ERR_TX_LATE_DATA ts_diff 0u%08lu @ts:[%x] \n", i, mdata, ts_low(ts));
            break;
        case kTxEobAck:
            printf("chn[%d] ERR_TX_EOB_ACK seqid 0x%08lx @ts:[%x] \n", i, mdata, ts_low(ts));
            break;
        case kTxWaitHigh:
            // The label's bits 63:40 span 24 bits, exactly what the shift leaves of the data word.
            printf("chn[%d] ERR_TX_WAITHI ts_diff[63:40] 0u%08lu @ts:[%x] \n", i, mdata,
                   ts_low(ts));
            break;
        default:
            printf("chn[%d] unrecognized error error_mdata 0x%08lx @ts:[%x] \n", i, mdata,
                   ts_low(ts));
            break;
    }
    return args;
}

}  // extern "C"
