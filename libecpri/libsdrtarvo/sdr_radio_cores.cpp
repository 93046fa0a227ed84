// msdr_start, msdr_stop and msdr_radio_loopback: the channels' radio cores on the board.
#include <stdio.h>

#include <algorithm>

#include "argument_check.h"
#include "ecpri_driver.h"
#include "ecpri_driver/rx_leftovers.h"
#include "sdr_handle.h"
#include "sdr_interface.h"

namespace {

// Starts and stops the radio cores of the started channels and switches a channel's loopback. The
// start sets up the transmit cores of the chosen ports before the first receive core, which gets
// the caller's timestamp and sizes derived from its MTU and tick rate. Each exported call tests
// the handle's signature first. When the driver is not running there are no started channels, so
// start and stop touch no core and still return 0.
constexpr uint32_t kTxIdleValue = 0;
constexpr uint32_t kTxErrorPolicy = 22;
constexpr uint32_t kPacketReserveBytes = 16;  // header and time value within the MTU
constexpr uint32_t kWordBytes = 8;
constexpr uint32_t kBurstsPerTick = 1000;
constexpr uint32_t kTxReportAddr = 0xB27EC;

// The ports msdr_start sets up: rf_port_count of them, never past the started channels.
uint32_t ports_to_start(const RavarOVIState &s, const SDRStartParams &p) {
    const uint32_t started = sdr::started_channels(s);
    // Tested before the cast, since a negative count would turn into a huge unsigned one and
    // select all started channels.
    if (p.rf_port_count <= 0) {
        return 0;
    }
    const uint32_t asked = static_cast<uint32_t>(p.rf_port_count);
    if (asked > started) {
        printf("msdr_start: %u ports asked, %u started channels \n", asked, started);
    }
    return std::min(asked, started);
}

// The core starts with nothing of its earlier run left on the host: bursts that came before
// its stop are dropped, so that the first burst read is the one at the new start time.
void start_rx_core(channel_st &ch, uint64_t timestamp) {
    ecpri::discard_received_iq(ch);
    const rx_channel_st &rx = ch.rx_channel;
    const uint32_t words_per_packet = (rx.mtu_size - kPacketReserveBytes) / kWordBytes;
    const uint32_t words_per_burst = rx.tick_rate / kBurstsPerTick;
    ecradio_init_radio_rx_timed(&ch, timestamp, 0, words_per_packet, words_per_burst);
}

// Each start begins the channel's send stream afresh on both sides: the refresh clears the
// board's stream core (its flow-control counts among them), programs its TX side again and
// zeroes the host's send sequence and credit counts. Counts kept from an earlier run would not
// match a board that was restarted or cleared meanwhile, and every later burst would wait out
// its whole time-out for credit that never comes.
void start_tx_core(channel_st &ch) {
    ecradio_fpgaradio_txrefresh(&ch);
    ecradio_init_radio_tx_timed(&ch, kTxIdleValue, kTxErrorPolicy);
}

void print_tx_report(channel_st &ch) {
    rtc_reg_st reg{};
    reg.addr = kTxReportAddr;
    rtc_slave_read_dbreg_nb(&ch, &reg);
    printf("reading if underrun happend channel[%d] 0x%08lx, flags %x \n", ch.channel_index,
           static_cast<unsigned long>(reg.data), reg.flags);
}

}  // namespace

extern "C" {

int msdr_start(RavarOVIState *s, const SDRStartParams *p, uint64_t timestamp) {
    if (!sdr::signed_handle(s)) {
        return -1;
    }
    if (!sdr::given(p, __func__, "p")) {
        return SDR_ERR_NULL_POINTER;
    }
    const uint32_t ports = ports_to_start(*s, *p);
    for (uint32_t port = 0; port < ports; ++port) {
        start_tx_core(s->block_node.channel[port]);
    }
    for (uint32_t port = 0; port < ports; ++port) {
        start_rx_core(s->block_node.channel[port], timestamp);
    }
    return 0;
}

int msdr_stop(RavarOVIState *s) {
    if (!sdr::signed_handle(s)) {
        return -1;
    }
    const uint32_t n = sdr::started_channels(*s);
    for (uint32_t i = 0; i < n; ++i) {
        ecradio_stop_rx(&s->block_node.channel[i]);
    }
    // A loop of its own, so that register reads and printing do not delay the stop of the later
    // channels.
    for (uint32_t i = 0; i < n; ++i) {
        print_tx_report(s->block_node.channel[i]);
    }
    return 0;
}

void msdr_radio_loopback(RavarOVIState *s, uint8_t port, uint8_t enable) {
    if (!sdr::signed_handle(s)) {
        return;
    }
    channel_st *ch = sdr::started_channel(s, port, __func__);
    // started_channel has already printed the reason for a null result.
    if (ch != nullptr) {
        ecradio_fpgaradio_loopback(ch, enable);
    }
}

}  // extern "C"
