// Bench tests of one channel of a started driver: RX captures into a buffer dumped to
// "rx_streamer<channel>_smp.bin", single-packet captures with the board's radio loopback on,
// and register-test entries that do nothing.
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "channel_core_access.h"
#include "ecpri_driver.h"

namespace {

namespace core = ecpri::core;

constexpr uint8_t kRxCore = 0;
// Receive modes for rx_streamer: the counted and timed captures use the first, the loopback test
// the second.
constexpr uint8_t kFillLength = 0;
constexpr uint8_t kFirstPacket = 1;
constexpr uint16_t kShortTimeoutMs = 1000;
constexpr uint16_t kLongTimeoutMs = 5000;
constexpr uint32_t kLoopbackIdle = 0xDEADC0DE;
constexpr int kCaptureTooLarge = -22;
constexpr int kNoMemory = -12;

// The buffers come from calloc, so they must go back through free and not through delete.
struct FreeBuffer {
    void operator()(unsigned char *p) const { free(p); }
};
using CaptureBuffer = std::unique_ptr<unsigned char, FreeBuffer>;

// A zero-filled capture buffer; empty, after a line saying so, when it cannot be had.
CaptureBuffer capture_buffer(uint64_t bytes) {
    // A size of 0 is raised to one byte, because calloc may answer a zero size with null, which
    // would look like a lack of memory here.
    CaptureBuffer b(static_cast<unsigned char *>(calloc(bytes != 0 ? bytes : 1, 1)));
    if (!b) {
        printf("cannot allocate %llu bytes for the capture\n",
               static_cast<unsigned long long>(bytes));
    }
    return b;
}

void write_rx(channel_st *ch, uint32_t offset, uint32_t value) {
    uint32_t data = value;
    ecradio_write_radio(ch, offset, &data, kRxCore);
}

void write_rx_64(channel_st *ch, uint32_t offset, uint64_t value) {
    uint64_t data = value;
    ecradio_write_radio_64(ch, offset, &data, kRxCore);
}

// The streamer takes an array of buffers, of which only the first is used here. Its return value
// is not passed on; in a buffer from capture_buffer, whatever it did not fill stays zero.
void capture(channel_st *ch, unsigned char *buf, uint32_t bytes, uint8_t recv_mode,
             uint16_t timeout) {
    void *ptrs[2] = {buf, nullptr};
    pkt_info_st info{};
    rx_streamer(ch, ptrs, bytes, &info, recv_mode, timeout, SC16X1);
}

// The buffer as it is in memory; skipped when the file cannot be created.
void dump(const channel_st &ch, const unsigned char *buf, size_t bytes) {
    // The fixed parts of the name take 19 characters and the terminator one, which leaves four for
    // the channel index. A longer index would be cut off by snprintf, not written past the array.
    char name[24];
    snprintf(name, sizeof name, "rx_streamer%d_smp.bin", ch.channel_index);
    // Opening with "wb" replaces the channel's previous dump, so only the latest one is kept.
    FILE *f = fopen(name, "wb");
    if (f == nullptr) {
        return;
    }
    fwrite(buf, 1, bytes, f);
    fclose(f);
}

// Directs the board's RX error reports to this channel's own id and registers their handler. Call
// it before a capture starts, so that a report from that capture finds the handler in place.
void arm_rx_reports(channel_st *ch, uint32_t wpp) {
    write_rx(ch, core::kRadioRxErrDstid, ch->crnt_src_id);
    write_rx(ch, core::kRadioRxErrAddr, core::kRxReportAddr);
    core::register_report(*ch, core::kRxReportAddr, ecradio_rx_error_handle);
    write_rx(ch, core::kRadioRxWordsPerPkt, wpp);
}

// One counted capture of `words` words into a buffer of `bytes` bytes.
int counted_capture(channel_st *ch, uint32_t words, uint32_t bytes, uint16_t timeout, bool dumped) {
    // Allocated before the radio is started, so that a failure here leaves no capture running
    // without a reader. `words` must not be 0, which ecradio_start_radio_rx takes as endless.
    CaptureBuffer buf = capture_buffer(bytes);
    if (!buf) {
        return kNoMemory;
    }
    ecradio_start_radio_rx(ch, words);
    capture(ch, buf.get(), bytes, kFillLength, timeout);
    if (dumped) {
        dump(*ch, buf.get(), bytes);
    }
    return 0;
}

}  // namespace

extern "C" {

// Runs a half-packet capture, a long one that is dumped, and another half packet. Only a failed
// allocation gives a nonzero result, and it skips the captures that remain.
int ecradio_test_radio_rx(channel_st *driver_channel_ptnr) {
    channel_st *ch = driver_channel_ptnr;
    const auto wpp = static_cast<uint32_t>(core::words_per_packet(*ch));
    arm_rx_reports(ch, wpp);
    const uint32_t half = wpp / 2;
    // A word takes 8 bytes, so the long capture of wpp * 7500 words needs wpp * 60000 bytes. With
    // wpp = 1000 that is 7,500,000 words and 60,000,000 bytes. The product fits 32 bits up to wpp
    // = 71582.
    const uint32_t long_bytes = wpp * 60000u;  // sizes in 32 bits, as the streamer takes them
    int rc = counted_capture(ch, half, half * 8, kShortTimeoutMs, false);
    if (rc == 0) {
        rc = counted_capture(ch, wpp * 15000u / 2, long_bytes, kLongTimeoutMs, true);
    }
    if (rc == 0) {
        rc = counted_capture(ch, half, half * 8, kShortTimeoutMs, false);
    }
    return rc;
}

// A caller's buffer must hold `nsamp` * 8 bytes; it is filled and not dumped. With a null buffer
// the function allocates its own, dumps it and frees it on return.
int ecradio_test_radio_rx_timed(channel_st *driver_channel_ptnr, uint64_t start_time,
                                uint64_t nsamp, uint16_t timeout, unsigned char *user_data_buff) {
    channel_st *ch = driver_channel_ptnr;
    const uint64_t bytes = nsamp * 8;
    CaptureBuffer own;
    if (user_data_buff == nullptr) {
        // The streamer takes its length in 32 bits: 536,870,911 words give 4,294,967,288 bytes,
        // and one word more would not fit.
        if (nsamp > UINT32_MAX / 8) {
            printf("capture of %llu words is larger than one streamer call takes\n",
                   static_cast<unsigned long long>(nsamp));
            return kCaptureTooLarge;
        }
        own = capture_buffer(bytes);
        if (!own) {
            return kNoMemory;
        }
    }
    const auto wpp = static_cast<uint32_t>(core::words_per_packet(*ch));
    // This also starts the capture, so the buffer has to exist by now.
    ecradio_init_radio_rx_timed(ch, start_time, nsamp, wpp, 0);
    unsigned char *buf = user_data_buff != nullptr ? user_data_buff : own.get();
    capture(ch, buf, static_cast<uint32_t>(bytes), kFillLength, timeout);
    if (own) {
        dump(*ch, own.get(), bytes);
    }
    return 0;
}

int test_loopback_and_idle(channel_st *driver_channel_ptnr) {
    channel_st *ch = driver_channel_ptnr;
    const auto wpp = static_cast<uint32_t>(core::words_per_packet(*ch));
    arm_rx_reports(ch, wpp);
    write_rx(ch, core::kRadioLoopback, 1);
    int rc = 0;
    for (int round = 0; round < 3 && rc == 0; ++round) {
        write_rx(ch, core::kRadioTxIdle, kLoopbackIdle);
        // Each round gives the one-word start command twice, here directly and again through
        // ecradio_start_radio_rx, before its single streamer call.
        write_rx_64(ch, core::kRadioRxNumWords, 1);
        write_rx(ch, core::kRadioRxCmd, core::kRxCmdCount);
        CaptureBuffer buf = capture_buffer(ch->rx_channel.mtu_size);
        if (!buf) {
            rc = kNoMemory;
            // Leaves only the loop, so that the steps below still run and the loopback is switched
            // off after a failure too.
            break;
        }
        ecradio_start_radio_rx(ch, 1);
        capture(ch, buf.get(), ch->rx_channel.mtu_size, kFirstPacket, kShortTimeoutMs);
    }
    write_rx(ch, core::kRadioTxErrDstid, ch->crnt_src_id);
    write_rx(ch, core::kRadioTxErrAddr, core::kTxReportAddr);
    core::register_report(*ch, core::kTxReportAddr, ecradio_tx_error_handle);
    write_rx(ch, core::kRadioRxWordsPerPkt, wpp);
    write_rx(ch, core::kRadioLoopback, 0);
    return rc;
}

int ecradio_test_radio_tx(channel_st *) {
    return 0;
}

int ecradio_test_shared_registers(void) {
    return 0;
}

int ecradio_test_general_registers(void) {
    return 0;
}

int ecradio_test_rx_registers(void) {
    return 0;
}

int ecradio_test_tx_registers(void) {
    return 0;
}

}  // extern "C"
