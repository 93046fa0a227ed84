// Simulated UART core of the board, on the Etherbone register bus, with its far side: a byte
// pipe to a peer (the site microcontroller) over an in-process callback, a stream socket or a
// pseudo-terminal.
//
// Registers (attached to a RegisterBus through its hooks while the UartCore lives):
//   0x02000020 R  system clock of the bus in Hz (UartConfig::clock_hz)
//   0x02000090 R  status: bits 31-24 free places in the TX FIFO, bits 23-16 bytes waiting in
//                 the RX FIFO (each saturating at 255), bits 15-0 the divider in force
//   0x02000090 W  control: bit 16 a flag (kept, no effect), bits 15-0 the divider, so that the
//                 line runs at clock / divider baud; bits 31-17 set count as control errors
//   0x02000094 W  data word: the bytes flagged by bit 26 (bits 23-16), 25 (15-8), 24 (7-0) go
//                 into the TX FIFO in that order; bytes beyond its depth are lost (counted)
//   0x02000094 R  takes up to 3 bytes out of the RX FIFO, 0x02000098 up to 2, 0x0200009C up to
//                 1: the first byte in bits 23-16 with bit 26, and so on down; empty reads 0
//
// The line: 8N1, ten bit times a byte at the programmed baud in each direction. A byte leaves
// the TX FIFO when it has been shifted out, and is then handed to the far side; a byte from
// the far side enters the RX FIFO when it has been shifted in (a full RX FIFO loses it, counted
// as an overrun; when the simulation's own thread was late, the line slips instead). In instant
// mode bytes move without the line's pacing. A divider of 0 stops the line.
//
// Far side: connect() a callback that gets every byte leaving the line, and call from_peer()
// with the bytes the peer sends; or attach_fd() a stream socket, or attach_pty() a
// pseudo-terminal whose slave end a program opens as its serial port. The callback runs in the
// UART's line thread with no lock held: it may call from_peer() and any other call here.
//
// Faults on the line (per direction, per byte, with skip and count as the board's datagram
// faults have): drop, corrupt, stall, garbage; and set_overclaim(), which breaks the rule
// that a data register never hands out more bytes than it holds.
//
// Thread safety: every call may be made from any thread. The UartCore must be destroyed before
// the bus it is attached to.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board_sim.h"

namespace boardsim {

inline constexpr uint32_t kRegSysClock = 0x02000020;
inline constexpr uint32_t kRegUartCtrl = 0x02000090;
inline constexpr uint32_t kRegUartData3 = 0x02000094;
inline constexpr uint32_t kRegUartData2 = 0x02000098;
inline constexpr uint32_t kRegUartData1 = 0x0200009C;

struct UartConfig {
    uint32_t clock_hz = 100'000'000;
    size_t rx_depth = 64;
    size_t tx_depth = 64;
    bool instant = false;      // bytes move at once instead of at the line's pace
    uint16_t divider = 10416;  // in force until the host programs one: 9,600 baud
};

enum class UartDirection : uint8_t {
    ToPeer,    // TX line: the host's bytes on their way to the far side
    FromPeer,  // RX line: the far side's bytes on their way into the RX FIFO
};

// What a line fault does to each byte it applies to; `param` 0 selects the default in brackets.
//   Drop     the byte is lost.
//   Corrupt  the byte is XORed with param [0xFF].
//   Stall    the line stops for param milliseconds [600] before the byte.
//   Garbage  param pseudo-random bytes [4] follow the byte.
enum class UartFaultKind : uint8_t { Drop, Corrupt, Stall, Garbage };

struct UartFault {
    UartFaultKind kind;
    uint32_t param = 0;
    uint32_t count = UINT32_MAX;  // bytes to change; the fault then switches itself off
    uint32_t skip = 0;            // bytes let through unchanged first
};

struct UartStats {
    uint64_t to_peer = 0;    // bytes handed to the far side
    uint64_t from_peer = 0;  // bytes the far side sent onto the RX line
    uint64_t rx_bytes = 0;   // bytes that entered the RX FIFO (preloads included)
    uint64_t rx_overruns = 0;
    uint64_t tx_overflows = 0;  // bytes written into a full TX FIFO
    uint64_t data_words = 0;    // data words written
    uint64_t data_reads = 0;    // data register reads
    uint64_t bytes_read = 0;    // bytes the data reads handed out
    uint64_t control_writes = 0;
    uint64_t control_errors = 0;  // control words with bits 31-17 set
    uint64_t faults_applied = 0;
    uint32_t control = 0;  // last control word written
};

class UartCore {
  public:
    explicit UartCore(RegisterBus &bus, UartConfig config = {});
    ~UartCore();
    UartCore(const UartCore &) = delete;
    UartCore &operator=(const UartCore &) = delete;

    // Far side. Each replaces the one before; connect({}) discards what leaves the line.
    void connect(std::function<void(uint8_t)> to_peer);
    void from_peer(const uint8_t *data, size_t n);
    void from_peer(const std::vector<uint8_t> &bytes) { from_peer(bytes.data(), bytes.size()); }
    // Takes the descriptor of a connected stream socket (closed with the UartCore).
    void attach_fd(int fd);
    // Opens a pseudo-terminal in raw mode as the far side and returns its slave's path; a
    // non-empty link_path also becomes a symbolic link to it (an existing link there is
    // replaced, anything else is refused with BoardError). The link goes with the UartCore.
    std::string attach_pty(const std::string &link_path = "");

    // Bytes put into the RX FIFO at once, as if they had arrived before the host looked.
    void preload_rx(const std::vector<uint8_t> &bytes);
    void set_instant(bool instant);
    void set_fault(UartDirection direction, UartFault fault);  // one per kind and direction
    void clear_faults();
    void set_overclaim(bool on);

    UartStats stats() const;
    size_t rx_fill() const;
    size_t tx_fill() const;
    uint32_t baud() const;  // 0 while the line is stopped
    // Ten bit times at the baud in force (zero in instant mode).
    std::chrono::nanoseconds byte_time() const;

    struct State;
    struct FarSide;

  private:
    RegisterBus &bus_;
    std::shared_ptr<State> state_;
    std::unique_ptr<FarSide> far_;
};

}  // namespace boardsim
