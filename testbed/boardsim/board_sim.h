// Simulated radio board: the board's side of the eCPRI-style real-time-control, flow-control
// and IQ traffic and of the Etherbone register bus, over real UDP sockets.
//
// A test starts a Board in-process on a loopback address pair of its own; the rru_boardsim
// program runs the same Board for the demo and the benchmarks. The board encodes and decodes
// every wire format with its own code, so that a fault in the driver's codec is not mirrored.
//
// Sockets (B = board address, H = host address; the same port numbers at both ends):
//   B:6000  real-time control both ways (requests to the channel cores and their
//           acknowledgements, the board's error reports and the host's acknowledgements of
//           them), the board's flow-control responses to H:6000, and the host's flow-control
//           responses to the board's RX stream;
//   B:6004  channel 0's IQ both ways: the host's TX stream with its flow-control
//           acknowledgements arrives here, the board's RX stream leaves from here to H:6004;
//   B:1234  Etherbone; read replies go back to the sender of the read.
// Further channels use further IQ ports (BoardConfig::iq_ports).
//
// Thread safety: every public call may be made from any thread while the board's threads run.
// Hooks run in the board's threads, one at a time per endpoint, with no lock of the board held,
// so a hook may call back into the board (peek, poke, send a report, ...).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace boardsim {

inline constexpr uint16_t kRtcPort = 6000;
inline constexpr uint16_t kIqPort = 6004;
inline constexpr uint16_t kEtherbonePort = 1234;
inline constexpr uint16_t kHostIdBase = 0xACE0;  // host endpoint id of channel i: + i
inline constexpr uint16_t kCoreIdBase = 0xBAD0;  // board core id of channel i: + i
inline constexpr unsigned kMaxChannels = 16;

// Host register addresses the board's error reports are written to.
inline constexpr uint32_t kRxReportAddr = 0xA31D3;
inline constexpr uint32_t kTxReportAddr = 0xB27EC;
inline constexpr uint32_t kCoreErrorAddr = 0xFBD17;  // + kind, kind 0..4

// Board registers on the Etherbone bus that the simulated board gives a meaning to.
inline constexpr uint32_t kRegScratch = 0x4;
inline constexpr uint32_t kRegIdentifier = 0x3000;  // + 4 i: byte i of the identifier text
inline constexpr unsigned kIdentifierBytes = 256;

// Channel-core register addresses (real-time-control address space of one core).
inline constexpr uint32_t kCoreSharedBase = 0x100;
inline constexpr uint32_t kCoreRadioBase = 0x200;
inline constexpr uint32_t kSrClearRx = 0x18;              // 3 clears the TX sink's counts
inline constexpr uint32_t kSrClearFlush = 0x20;           // 3 clears the TX sink's counts
inline constexpr uint32_t kSrFlowCtrlBytesPerRsp = 0x4C;  // bit 31 responses on, bits 30-0 bytes
inline constexpr uint32_t kRadioRxCmd = 0x214;
inline constexpr uint32_t kRadioRxNumWords = 0x218;   // 64 bits: low word, high word at + 4
inline constexpr uint32_t kRadioRxStartTime = 0x220;  // 64 bits
inline constexpr uint32_t kRadioRxWordsPerPkt = 0x228;
inline constexpr uint32_t kRadioRxWordsPerBurst = 0x22C;

// Identifier text whose board name (bytes 13 to 23) is an accepted one.
inline constexpr const char *kDefaultIdentifier = "rru boardsim tarvo melko simulated board";

// ------------------------------------------------------------------------------------------
// Configuration

struct BoardConfig {
    std::string host_addr = "127.0.10.1";   // H, dotted quad
    std::string board_addr = "127.0.10.2";  // B, dotted quad
    uint16_t rtc_port = kRtcPort;
    uint16_t etherbone_port = kEtherbonePort;
    // IQ port of channel i (the same at both ends); channels beyond the list continue one
    // port after the last entry.
    std::vector<uint16_t> iq_ports = {kIqPort};
    unsigned channels = 1;  // 1 .. kMaxChannels
    uint16_t host_id_base = kHostIdBase;
    uint16_t core_id_base = kCoreIdBase;
    std::string identifier = kDefaultIdentifier;  // at most 256 bytes are visible
    // Send and receive buffer asked for on every socket; the kernel caps it at
    // wmem_max / rmem_max unless the process may force it. See Board::buffer_sizes().
    int socket_buffer_bytes = 4 << 20;
    // Source of replies sent with the ForeignSource fault: address (empty: B) and port
    // (0: any free port).
    std::string foreign_addr;
    uint16_t foreign_port = 0;
};

// Thrown by the Board constructor for a bad configuration or a socket that cannot be bound.
struct BoardError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ------------------------------------------------------------------------------------------
// Register stores shared by the Etherbone bus and the channel cores

// A register's read hook gives the value a read answers (`stored` is the content); a write
// hook runs after the value has been stored.
using ReadHook = std::function<uint32_t(uint32_t addr, uint32_t stored)>;
using WriteHook = std::function<void(uint32_t addr, uint32_t value)>;

// 32-bit registers by address, with defaults and per-address hooks. Thread-safe; hooks run
// without the store's lock held.
class HookedRegisters {
  public:
    uint32_t peek(uint32_t addr) const;                // content, no hook
    void poke(uint32_t addr, uint32_t value);          // store, no hook
    void set_default(uint32_t addr, uint32_t value);   // also resets the content
    void set_read_hook(uint32_t addr, ReadHook hook);  // an empty hook removes it
    void set_write_hook(uint32_t addr, WriteHook hook);
    void clear_hooks();
    uint32_t read(uint32_t addr);               // through the read hook
    void write(uint32_t addr, uint32_t value);  // store, then the write hook

  private:
    mutable std::mutex mu_;
    std::map<uint32_t, uint32_t> regs_;
    std::map<uint32_t, uint32_t> defaults_;
    std::map<uint32_t, std::shared_ptr<ReadHook>> read_hooks_;
    std::map<uint32_t, std::shared_ptr<WriteHook>> write_hooks_;
};

// The last `limit` entries of an access log, oldest first. Thread-safe.
template <class T>
class AccessLog {
  public:
    explicit AccessLog(size_t limit) : limit_(limit) {}
    void push(const T &entry) {
        std::lock_guard lock(mu_);
        if (ring_.size() < limit_) {
            ring_.push_back(entry);
        } else {
            ring_[start_] = entry;
            start_ = (start_ + 1) % limit_;
        }
    }
    std::vector<T> entries() const {
        std::lock_guard lock(mu_);
        std::vector<T> out(ring_.begin() + static_cast<std::ptrdiff_t>(start_), ring_.end());
        out.insert(out.end(), ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(start_));
        return out;
    }
    void clear() {
        std::lock_guard lock(mu_);
        ring_.clear();
        start_ = 0;
    }

  private:
    const size_t limit_;
    mutable std::mutex mu_;
    std::vector<T> ring_;
    size_t start_ = 0;
};

inline constexpr size_t kAccessLogLimit = 1 << 16;

// ------------------------------------------------------------------------------------------
// Etherbone register bus

struct BusAccess {
    bool write;
    uint32_t addr;
    uint32_t value;  // written value, or the value the read answered
};

// The board's 32-bit register map reached over Etherbone. Registers not written read as their
// default (0 unless set_default gave another). The identifier block at 0x3000 + 4 i holds the
// configured text, one byte per register in bits 7-0, zero after its end. The scratch register
// 0x4 is a plain register: it reads back what was written.
class RegisterBus {
  public:
    explicit RegisterBus(const std::string &identifier = kDefaultIdentifier);

    HookedRegisters &registers() { return regs_; }  // peek, poke, defaults, hooks
    uint32_t peek(uint32_t addr) const { return regs_.peek(addr); }
    void poke(uint32_t addr, uint32_t value) { regs_.poke(addr, value); }
    void set_read_hook(uint32_t addr, ReadHook hook) { regs_.set_read_hook(addr, std::move(hook)); }
    void set_write_hook(uint32_t addr, WriteHook hook) {
        regs_.set_write_hook(addr, std::move(hook));
    }
    void set_identifier(const std::string &text);

    std::vector<BusAccess> access_log() const { return log_.entries(); }  // oldest first
    void clear_log() { log_.clear(); }

    // Bus accesses as the Etherbone responder makes them: hooks run, the access is logged.
    uint32_t read(uint32_t addr);
    void write(uint32_t addr, uint32_t value);

  private:
    HookedRegisters regs_;
    AccessLog<BusAccess> log_{kAccessLogLimit};
};

// ------------------------------------------------------------------------------------------
// Channel cores (real-time-control slaves of the host)

struct CoreAccess {
    uint16_t seqnum;
    uint8_t opcode;  // 1 write, 2 read, 3 write-read, others answered without a change
    uint32_t addr;   // 20 bits
    uint32_t data;   // the request's data word
    bool timed;
    uint64_t time;
    uint8_t ack_plc;
};

// One board core (id 0xBAD0 + i): a 20-bit register store covering the stream-core space
// (0x00-0xFF), the shared space (+0x100) and the radio space (+0x200).
//
// Acknowledgement of a request: c_ack 1, the two ids swapped, the same sequence number, the
// address echoed, the data the stored value (read), the written value (write) or the value
// after the write (write-read; other opcodes echo the request's data), the time-stamp flag and
// time value echoed, status 0 or the configured status. A request whose ack_plc is not 0 gets
// no acknowledgement.
class ChannelCore {
  public:
    explicit ChannelCore(uint16_t id);
    uint16_t id() const { return id_; }

    HookedRegisters &registers() { return regs_; }
    uint32_t peek(uint32_t addr) const { return regs_.peek(addr); }
    void poke(uint32_t addr, uint32_t value) { regs_.poke(addr, value); }
    void set_read_hook(uint32_t addr, ReadHook hook) { regs_.set_read_hook(addr, std::move(hook)); }
    void set_write_hook(uint32_t addr, WriteHook hook) {
        regs_.set_write_hook(addr, std::move(hook));
    }
    void set_ack_status(uint8_t status) { ack_status_.store(status & 0xF); }  // 0 by default
    uint8_t ack_status() const { return ack_status_.load(); }
    // The data word a write's acknowledgement carries, from the address and the written value
    // (an empty hook: the written value).
    void set_write_ack_hook(std::function<uint32_t(uint32_t addr, uint32_t value)> hook);
    // The status of a request's acknowledgement, or none for no acknowledgement (an empty
    // hook: ack_status()).
    using AckStatusHook = std::function<std::optional<uint8_t>(const CoreAccess &access)>;
    void set_ack_status_hook(AckStatusHook hook);
    std::optional<uint8_t> ack_status_for(const CoreAccess &access) const;

    std::vector<CoreAccess> access_log() const { return log_.entries(); }  // oldest first
    void clear_log() { log_.clear(); }

    // Applies one request as the real-time-control endpoint does; returns the data word the
    // acknowledgement carries.
    uint32_t apply(const CoreAccess &access);

  private:
    const uint16_t id_;
    HookedRegisters regs_;
    AccessLog<CoreAccess> log_{kAccessLogLimit};
    std::atomic<uint8_t> ack_status_{0};
    mutable std::mutex ack_hook_mu_;
    std::function<uint32_t(uint32_t, uint32_t)> write_ack_hook_;
    AckStatusHook ack_status_hook_;
};

// ------------------------------------------------------------------------------------------
// Fault injection

// Datagram streams the board sends.
enum class Stream : uint8_t {
    EtherboneReply,  // read replies from B:1234
    RtcAck,          // acknowledgements of the host's requests, to H:6000
    ErrorReport,     // the board's own requests (error reports), to H:6000
    FcResponse,      // TX sink flow-control responses, to H:6000
    RxIq,            // RX source IQ packets, to the channel's IQ port
};
inline constexpr unsigned kStreamCount = 5;

// What a fault does to each datagram it applies to. `param` 0 selects the default in brackets.
//   Drop             not sent.
//   Delay            sent param milliseconds later (may be beyond the host's time-outs).
//   Duplicate        sent param more times [1].
//   Reorder          held back and sent right after the next datagram of the same stream.
//   WrongSequence    sequence number (Etherbone echo, RTC seqnum, FC seqnum, IQ seqid) + param [1].
//   WrongMagic       Etherbone magic := param [0x4E6E]; eCPRI byte 0 := param [0x20].
//   WrongIds         eCPRI destination id (IQ pcid) := param [0x0BAD]; no effect on Etherbone.
//   Short            cut to param bytes [one byte less than the packet's layout].
//   Long             zero-extended to param bytes [4 bytes more].
//   OverClaim        eCPRI payload_length + param [16]; Etherbone WCount + param [1], so that
//                    its counts call for more bytes than are sent.
//   UnknownType      eCPRI message type := param [5]; no effect on Etherbone.
//   ForeignSource    sent from the foreign socket (BoardConfig::foreign_addr/foreign_port).
//   BadStatus        RTC status nibble := param [3].
//   ReadbackMismatch data of a read reply (Etherbone value, RTC read or write-read data)
//                    XOR param [1].
enum class FaultKind : uint8_t {
    Drop,
    Delay,
    Duplicate,
    Reorder,
    WrongSequence,
    WrongMagic,
    WrongIds,
    Short,
    Long,
    OverClaim,
    UnknownType,
    ForeignSource,
    BadStatus,
    ReadbackMismatch,
};
inline constexpr unsigned kFaultKindCount = 14;

struct FaultSpec {
    FaultKind kind;
    uint32_t param = 0;
    uint32_t count = UINT32_MAX;  // datagrams to change; the fault then switches itself off
    uint32_t skip = 0;            // datagrams let through unchanged first
    uint32_t every = 1;           // then one datagram in `every` is changed (1: each one)
};

// One fault's decision for one datagram.
struct FaultStep {
    FaultKind kind;
    uint32_t param;
};

// Fault switches, settable while the board runs. One setting per kind and stream; setting a kind
// again replaces it (and restarts its skip and count).
class Faults {
  public:
    void set(Stream stream, FaultSpec spec);
    void clear(Stream stream, FaultKind kind);
    void clear(Stream stream);
    void clear_all();
    // Datagrams of the stream that the fault changed so far (kept after the fault is cleared).
    uint64_t applied(Stream stream, FaultKind kind) const;

    // The board's senders: is any fault set on the stream, and the steps for its next
    // datagram (each active setting counts the datagram).
    bool active(Stream stream) const;
    std::vector<FaultStep> next(Stream stream);

  private:
    struct Slot {
        bool on = false;
        FaultSpec spec{};
        uint32_t passed = 0;  // datagrams let through since the last change (with `every`)
    };
    mutable std::mutex mu_;
    Slot slots_[kStreamCount][kFaultKindCount];
    uint64_t applied_[kStreamCount][kFaultKindCount] = {};
    bool active_[kStreamCount] = {};
};

// ------------------------------------------------------------------------------------------
// Error reports: the board's own real-time-control writes to host register addresses

struct ReportRequest {
    unsigned channel = 0;           // source core id and default host id of this channel
    uint32_t addr = kTxReportAddr;  // host register address (20 bits)
    uint32_t data = 0;
    uint8_t opcode = 1;   // 1 write; others for tests of the host's slave
    uint8_t ack_plc = 0;  // not 0: the board expects no acknowledgement
    bool timed = false;
    uint64_t time = 0;
    std::optional<uint16_t> dstid;   // default: the channel's host id
    std::optional<uint16_t> seqnum;  // default: the board's next sequence number
};

struct ReportAck {
    uint16_t seqnum;
    uint16_t dstid;  // as received (the board core's id when the host swapped the ids)
    uint16_t srcid;
    uint32_t addr;
    uint32_t data;
    uint8_t status;
    uint8_t opcode;
    bool timed;
    uint64_t time;
    bool expected;  // a report with this sequence number was sent and asked for an ack
};

class ErrorReporter {
  public:
    ~ErrorReporter();
    // Sends one report to H:6000 and returns the sequence number it carries.
    uint16_t send(const ReportRequest &request);
    // Convenience forms: TX report (code in bits 7-0, metadata in bits 31-8), RX report (the
    // whole word is the code) and stream-core error of kind 0..4.
    uint16_t send_tx(unsigned channel, uint8_t code, uint32_t metadata = 0);
    uint16_t send_rx(unsigned channel, uint32_t code);
    uint16_t send_core_error(unsigned channel, unsigned kind, uint32_t data);

    std::vector<ReportAck> acks() const;  // the host's acknowledgements, in arrival order
    std::optional<ReportAck> ack_for(uint16_t seqnum) const;
    bool wait_acks(size_t n, std::chrono::milliseconds timeout) const;
    void clear();

    struct State;

  private:
    friend class Board;
    explicit ErrorReporter(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// ------------------------------------------------------------------------------------------
// TX sink: the host's TX stream on a channel's IQ port

// How the sink answers with flow-control responses (16 bytes to H:6000: seqnum counting from
// 0, then the running pkt_cnt and byt_cnt).
enum class ResponsePolicy : uint8_t {
    // When the bytes counted since the last response reach the core's
    // SR_FLOW_CTRL_BYTES_PER_RSP (bit 31 on, bits 30-0 bytes; 0x80002000 until the host writes
    // it), or the packets reach packets_per_response (0 off).
    Settings,
    Immediate,  // one response per received datagram
    // Play-out at playout_frames_per_second from a buffer of playout_buffer_bytes; responses
    // as with Settings, but counting what has been played out. A datagram that does not fit
    // the buffer is an overrun (discarded, still counted as consumed); an empty buffer while
    // playing is an underrun (reported to the host's TX register when report_underruns).
    Playout,
    None,        // no responses
    Stale,       // responses when Settings would send one, all carrying the first one's counts
    Decreasing,  // as Settings, each response one packet and 8,192 bytes below the last one
};

struct TxSinkSettings {
    ResponsePolicy policy = ResponsePolicy::Settings;
    uint32_t packets_per_response = 0;
    double playout_frames_per_second = 61.44e6;  // 8-byte frames
    uint32_t playout_buffer_bytes = 131072;
    bool report_underruns = false;
    size_t keep_sample_bytes = 0;  // keep up to this many sample bytes (wire order) for tests
    // Check every frame against the RX ramp (ramp_frame) of its board time: frame k of a
    // packet with time value T must be ramp frame T + k; an untimed packet continues the
    // packet before it (not checked after a sequence gap, until the next timed packet).
    bool check_ramp = false;
};

struct IqRecord {  // one kept IQ packet (recorded while samples are kept)
    uint16_t seqid;
    bool eob;
    bool timed;
    uint64_t time;
    uint32_t sample_bytes;
};

struct TxSinkStats {
    uint64_t datagrams = 0;  // every datagram of the stream (IQ and acknowledgements)
    uint64_t iq_packets = 0;
    uint64_t fc_acks = 0;
    uint64_t bytes = 0;    // unpadded (payload_length + 4), 64-bit sum
    uint16_t pkt_cnt = 0;  // the host's 16-bit and 32-bit sums, as the responses carry them
    uint32_t byt_cnt = 0;
    uint64_t sample_bytes = 0;
    uint64_t eob_marks = 0;
    uint64_t timed_packets = 0;  // IQ packets with a time value, and the latest such value
    uint64_t last_time = 0;
    uint64_t seq_gaps = 0;    // IQ seqid not the previous + 1
    uint16_t next_seqid = 0;  // expected next IQ seqid
    uint64_t malformed = 0;   // bad header, unknown type, too short, length beyond the datagram
    uint64_t wrong_ids = 0;   // pcid or dstid not this channel's core id
    uint64_t ack_checks = 0;
    // Acknowledgements whose sums differ from the sink's own counts by another amount than the
    // acknowledgement before (so each loss is counted once), and the latest difference, host
    // minus sink: datagrams and bytes the sink has not seen.
    uint64_t ack_mismatches = 0;
    uint16_t ack_missing_packets = 0;
    uint32_t ack_missing_bytes = 0;
    uint64_t ack_seq_mismatches = 0;  // ndseqid differs from the next IQ seqid seen
    uint16_t last_ack_seqnum = 0;
    uint16_t last_ack_pkt_cnt = 0;
    uint32_t last_ack_byt_cnt = 0;
    uint64_t responses = 0;
    uint16_t next_response_seq = 0;
    uint64_t ramp_frames_checked = 0;  // with check_ramp; a reset() keeps both
    uint64_t ramp_frames_wrong = 0;
    uint64_t consumed_packets = 0;  // play-out
    uint64_t overruns = 0;
    uint64_t underruns = 0;
};

class TxSink {
  public:
    ~TxSink();
    void configure(const TxSinkSettings &settings);
    TxSinkSettings settings() const;
    TxSinkStats stats() const;
    // Clears counts, the seqid check and the play-out buffer, as a host write of 3 to the
    // core's SR_CLEAR_RX or SR_CLEAR_FLUSH does. The responses' sequence number, the ramp
    // check's counts and the kept samples and packets (the test's record) run on.
    void reset();
    std::vector<uint8_t> samples() const;  // kept sample bytes, big-endian as on the wire
    std::vector<IqRecord> packets() const;
    bool wait_until(const std::function<bool(const TxSinkStats &)> &pred,
                    std::chrono::milliseconds timeout) const;

    struct State;

  private:
    friend class Board;
    explicit TxSink(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// ------------------------------------------------------------------------------------------
// RX source: the board's RX stream to the host

// Sample of frame n (n counts the frames of one stream from 0): four 16-bit values
// I0 = 2n, Q0 = 2n + 1, I1 = ~(2n), Q1 = ~(2n + 1), each modulo 2^16, sent big-endian.
// The packet carrying frame n as its first frame has time value start_time + n.
struct RampFrame {
    uint16_t i0, q0, i1, q1;
};
RampFrame ramp_frame(uint64_t n);

struct RxSourceConfig {
    uint32_t frames_per_packet = 1022;  // 8,176 sample bytes: an 8,192-byte timed datagram
    bool timed = true;
    uint64_t start_time = 0;
    uint64_t total_frames = 0;      // 0: without end
    uint32_t frames_per_burst = 0;  // 0: one burst; else a packet ends each burst (eob set)
    uint32_t burst_gap_us = 0;      // pause after each burst
    double frames_per_second = 0;   // pacing; 0: as fast as the socket takes them
    uint16_t first_seqid = 0;
    std::optional<uint16_t> pcid;  // default: the channel's host id
    uint16_t dest_port = 0;        // 0: the channel's IQ port on H
    unsigned batch = 64;           // datagrams per sendmmsg
    // Samples: this 32-bit word (sent big-endian) in every half frame instead of the ramp.
    std::optional<uint32_t> fill_word;
};
// The last packet of a stream with total_frames set carries the end-of-burst mark.

struct RxSourceStats {
    bool running = false;
    uint64_t packets = 0;
    uint64_t frames = 0;
    uint64_t bytes = 0;        // bytes of the datagrams handed to the socket
    uint64_t send_errors = 0;  // datagrams the socket refused
    uint64_t bursts = 0;       // end-of-burst marks sent
    // Paced streams: the largest delay of a send behind its due time.
    uint64_t longest_late_us = 0;
    uint16_t next_seqid = 0;
    uint64_t host_responses = 0;  // flow-control responses the host sent to B:6000
    uint16_t last_response_seq = 0;
    uint16_t last_response_pkt_cnt = 0;
    uint32_t last_response_byt_cnt = 0;
};

class RxSource {
  public:
    ~RxSource();
    void start(const RxSourceConfig &config);  // replaces a stream that is running
    void stop();                               // waits until the sending has ended
    bool wait_done(std::chrono::milliseconds timeout) const;
    RxSourceStats stats() const;
    // Let the host's writes of RADIO_RX_CMD start and stop the stream (words per packet and
    // per burst, word count and start time from the core's registers; `base` gives the rest).
    void follow_radio_commands(bool on, const RxSourceConfig &base = {});

    struct State;

  private:
    friend class Board;
    explicit RxSource(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// ------------------------------------------------------------------------------------------
// The board

class SpiCore;        // spi_core.h: the SPI master, its transfer log and settings check
class Ad9361Model;    // ad9361_model.h: the AD9361 behind chip select 2
class Cdcm6208Model;  // cdcm6208_model.h: the CDCM6208 behind chip select 1
class BoardControl;   // board_control.h: identifier, counters, daughter-board control, clock

struct EndpointStats {
    uint64_t etherbone_datagrams = 0;
    uint64_t etherbone_malformed = 0;
    uint64_t rtc_datagrams = 0;
    uint64_t rtc_requests = 0;
    uint64_t rtc_unknown_core = 0;  // requests for no core: no acknowledgement
    uint64_t rtc_malformed = 0;
    uint64_t report_acks = 0;
};

struct BufferSizes {
    int requested;
    int send;  // as the socket reports them (the kernel doubles the value it accepts)
    int receive;
};

class Board {
  public:
    // Opens and binds every socket and starts the board's threads; throws BoardError.
    explicit Board(BoardConfig config);
    ~Board();  // stop()
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Stops every thread and closes every socket; idempotent. Calls that send (reports, raw
    // datagrams) must not run beside it in another thread; afterwards they send nothing.
    void stop();

    const BoardConfig &config() const;
    unsigned channels() const;
    uint16_t iq_port(unsigned channel) const;
    uint16_t host_id(unsigned channel) const;
    uint16_t core_id(unsigned channel) const;

    RegisterBus &bus();
    ChannelCore &core(unsigned channel);  // throws std::out_of_range
    ErrorReporter &reports();
    TxSink &tx_sink(unsigned channel);
    RxSource &rx_source(unsigned channel);
    Faults &faults();
    SpiCore &spi();
    Ad9361Model &ad9361();
    Cdcm6208Model &cdcm();
    BoardControl &control();  // board bring-up registers (board_control.h)

    EndpointStats endpoint_stats() const;
    BufferSizes buffer_sizes() const;  // of the channel 0 IQ socket

    // Sends raw bytes to H from one of the board's sockets (port: kRtcPort, the IQ port of a
    // channel or kEtherbonePort as configured), for malformed and unsolicited datagrams.
    void send_raw(uint16_t from_port, const std::vector<uint8_t> &bytes,
                  std::optional<uint16_t> to_port = std::nullopt);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace boardsim
