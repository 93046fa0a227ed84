// The channel cores' stream-core and radio behaviour on a simulated board, attached through the
// cores' register hooks: the RX engine driven by the radio space, the five-entry error-report
// table, error reports sent to the targets the host programmed (on demand and on events), the
// drain hook on CLEAR_RX and fault switches of the scratch register.
//
// Create it after the Board and destroy it before the Board; while it lives it owns the write
// hooks of SR_CLEAR_RX, SR_ICORE_ERR_ADDR and RADIO_RX_CMD and the read hook of SR_SCRATCH of
// every core. The cores' access logs (Board::core(i).access_log()) show what the host sent.
//
// RX engine: RADIO_RX_CMD 0 stops the channel's RX stream; 1 sends RADIO_RX_NUM_WORDS words;
// 2 sends until stopped; bit 31 starts at RADIO_RX_START_TIME on the board clock (a start time
// already past is a late command: reported, not started). Packets carry
// RADIO_RX_WORDS_PER_PKT words (1022 while 0), an end-of-burst mark every
// RADIO_RX_WORDS_PER_BURST words and on the last packet of a counted capture, the pcid
// SR_NEXT_DST_SID (the host id while 0), sequence ids continuing across captures. With
// RADIO_LOOPBACK 1 the samples are RADIO_TX_IDLE repeated, otherwise the board's ramp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "board_sim.h"

namespace boardsim {

// Stream-core and radio registers the model gives a meaning to (core addresses).
inline constexpr uint32_t kSrCrntSrcSid = 0x14;
inline constexpr uint32_t kSrSinkDstSid = 0x1C;
inline constexpr uint32_t kSrNextDstSid = 0x24;
inline constexpr uint32_t kSrScratch = 0x30;
inline constexpr uint32_t kSrErrorPolicy = 0x40;
inline constexpr uint32_t kSrIcoreErrDstid = 0x44;
inline constexpr uint32_t kSrIcoreErrAddr = 0x48;
inline constexpr uint32_t kRadioLoopback = 0x200;
inline constexpr uint32_t kRadioRxErrDstid = 0x234;
inline constexpr uint32_t kRadioRxErrAddr = 0x238;
inline constexpr uint32_t kRadioTxIdle = 0x240;
inline constexpr uint32_t kRadioTxErrDstid = 0x250;
inline constexpr uint32_t kRadioTxErrAddr = 0x254;
inline constexpr unsigned kErrorKinds = 5;

struct RadioCoresSettings {
    double rx_frames_per_second = 3e6;  // pacing of the captures (0: as fast as possible)
    unsigned rx_batch = 16;             // datagrams per sendmmsg
    double clock_ticks_per_second = 125e6;
    // Events: an RX overrun report once a capture has sent this many packets (0: never);
    // a late-command report for a timed start already past.
    uint32_t overrun_after_packets = 0;
    bool report_late_command = true;
    // A board whose RX stream does not stop on RADIO_RX_CMD 0 (it keeps sending).
    bool ignore_rx_stop = false;
    // Events on the host's TX stream, watched every millisecond: stream-core kind 0 on a
    // sequence gap, kind 2 on a malformed packet, a TX end-of-burst acknowledgement (metadata:
    // the packet's sequence id) per end-of-burst mark, a TX late-data report when the latest
    // timed packet's time value is already past on the board clock (metadata: ticks late).
    bool report_tx_events = false;
};

// What the write SR_CLEAR_RX = 0 sends to the channel's IQ port before it is acknowledged.
struct DrainHook {
    unsigned stale_iq = 0;     // IQ datagrams of 64 sample bytes each
    bool non_packet = false;   // then one datagram that is not a packet (byte 0 = 0x20)
    unsigned stale_after = 0;  // then more IQ datagrams
};

// Fault switches of a core's SR_SCRATCH (writes are stored as always):
//   ReadsZero    every read answers 0;
//   WrongOnPass  the pass-th read (1-based) answers the value XOR 1;
//   WriteStatus  writes are acknowledged with `status`;
//   NoAck        no access of the scratch is acknowledged.
struct ScratchFault {
    enum class Kind : uint8_t {
        None,
        ReadsZero,
        WrongOnPass,
        WriteStatus,
        NoAck
    } kind = Kind::None;
    unsigned pass = 1;
    uint8_t status = 3;
};

// Reports sent (tests read what the model sent on its own).
struct SentReport {
    unsigned channel;
    uint32_t addr;
    uint32_t data;
    uint16_t seqnum;
};

class RadioCores {
  public:
    explicit RadioCores(Board &board, RadioCoresSettings settings = {});
    ~RadioCores();
    RadioCores(const RadioCores &) = delete;
    RadioCores &operator=(const RadioCores &) = delete;

    // Board clock in ticks since the model was created.
    uint64_t board_time() const;
    uint64_t ticks_after(std::chrono::milliseconds d) const;

    void set_drain(unsigned channel, DrainHook hook);
    void set_scratch_fault(unsigned channel, ScratchFault fault);
    // The core's error-report table: host address (bits 19-0) of each kind, 0 until written.
    std::array<uint32_t, kErrorKinds> error_table(unsigned channel) const;

    // Reports to the targets the host programmed in the channel's core (ERR_DSTID and
    // ERR_ADDR, or SR_ICORE_ERR_DSTID and the table); a target not programmed falls back to
    // the host id and the default address. Returns the sequence number sent.
    uint16_t report_rx(unsigned channel, uint32_t code, std::optional<uint64_t> time = {});
    uint16_t report_tx(unsigned channel, uint8_t code, uint32_t metadata = 0,
                       std::optional<uint64_t> time = {});
    uint16_t report_core_error(unsigned channel, unsigned kind, uint32_t data,
                               std::optional<uint64_t> time = {});
    std::vector<SentReport> sent_reports() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace boardsim
