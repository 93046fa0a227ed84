#include "program_options.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

namespace boardsim {

namespace {

template <class T>
T lookup_name(const std::map<std::string, T> &names, const std::string &name, const char *what) {
    const auto it = names.find(name);
    if (it == names.end()) {
        std::string known;
        for (const auto &[n, v] : names) {
            known += (known.empty() ? "" : ", ") + n;
        }
        throw std::invalid_argument(std::string("unknown ") + what + " \"" + name + "\" (" + known +
                                    ")");
    }
    return it->second;
}

const std::map<std::string, Stream> kStreams = {
    {"etherbone", Stream::EtherboneReply},
    {"rtc-ack", Stream::RtcAck},
    {"report", Stream::ErrorReport},
    {"fc-response", Stream::FcResponse},
    {"rx-iq", Stream::RxIq},
};

const std::map<std::string, FaultKind> kFaults = {
    {"drop", FaultKind::Drop},
    {"delay", FaultKind::Delay},
    {"duplicate", FaultKind::Duplicate},
    {"reorder", FaultKind::Reorder},
    {"wrong-seq", FaultKind::WrongSequence},
    {"wrong-magic", FaultKind::WrongMagic},
    {"wrong-ids", FaultKind::WrongIds},
    {"short", FaultKind::Short},
    {"long", FaultKind::Long},
    {"over-claim", FaultKind::OverClaim},
    {"unknown-type", FaultKind::UnknownType},
    {"foreign", FaultKind::ForeignSource},
    {"bad-status", FaultKind::BadStatus},
    {"mismatch", FaultKind::ReadbackMismatch},
};

const std::map<std::string, ResponsePolicy> kPolicies = {
    {"settings", ResponsePolicy::Settings}, {"immediate", ResponsePolicy::Immediate},
    {"playout", ResponsePolicy::Playout},   {"none", ResponsePolicy::None},
    {"stale", ResponsePolicy::Stale},       {"decreasing", ResponsePolicy::Decreasing},
};

uint64_t to_unsigned(const std::string &text, uint64_t max, const std::string &what) {
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || v > max || text[0] == '-') {
        throw std::invalid_argument(what + ": \"" + text + "\" is not a number within 0.." +
                                    std::to_string(max));
    }
    return v;
}

double to_seconds_or_rate(const std::string &text, const std::string &what) {
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v >= 0) || v > 1e12) {
        throw std::invalid_argument(what + ": \"" + text + "\" is not a non-negative number");
    }
    return v;
}

std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, sep)) {
        parts.push_back(part);
    }
    return parts;
}

uint16_t to_port(const std::string &text, const std::string &what) {
    return static_cast<uint16_t>(to_unsigned(text, 65535, what));
}

}  // namespace

std::pair<Stream, FaultSpec> parse_fault(const std::string &text) {
    const auto parts = split(text, ':');
    if (parts.size() < 2 || parts.size() > 6) {
        throw std::invalid_argument("--fault \"" + text +
                                    "\": expected STREAM:KIND[:PARAM[:COUNT[:SKIP[:EVERY]]]]");
    }
    FaultSpec spec{lookup_name(kFaults, parts[1], "fault")};
    if (parts.size() > 2) {
        spec.param = static_cast<uint32_t>(to_unsigned(parts[2], UINT32_MAX, "fault parameter"));
    }
    if (parts.size() > 3) {
        spec.count = static_cast<uint32_t>(to_unsigned(parts[3], UINT32_MAX, "fault count"));
    }
    if (parts.size() > 4) {
        spec.skip = static_cast<uint32_t>(to_unsigned(parts[4], UINT32_MAX, "fault skip"));
    }
    if (parts.size() > 5) {
        spec.every = static_cast<uint32_t>(to_unsigned(parts[5], UINT32_MAX, "fault every"));
    }
    return {lookup_name(kStreams, parts[0], "stream"), spec};
}

ProgramOptions parse_options(const std::vector<std::string> &args) {
    ProgramOptions o;
    using Handler = std::function<void(const std::string &)>;
    const std::map<std::string, Handler> with_value = {
        {"--host", [&](const std::string &v) { o.board.host_addr = v; }},
        {"--board", [&](const std::string &v) { o.board.board_addr = v; }},
        {"--rtc-port", [&](const std::string &v) { o.board.rtc_port = to_port(v, "--rtc-port"); }},
        {"--etherbone-port",
         [&](const std::string &v) { o.board.etherbone_port = to_port(v, "--etherbone-port"); }},
        {"--iq-ports",
         [&](const std::string &v) {
             o.board.iq_ports.clear();
             for (const auto &p : split(v, ',')) {
                 o.board.iq_ports.push_back(to_port(p, "--iq-ports"));
             }
         }},
        {"--channels",
         [&](const std::string &v) {
             o.board.channels = static_cast<unsigned>(to_unsigned(v, kMaxChannels, "--channels"));
         }},
        {"--identifier", [&](const std::string &v) { o.board.identifier = v; }},
        {"--buffer",
         [&](const std::string &v) {
             o.board.socket_buffer_bytes = static_cast<int>(to_unsigned(v, 1 << 30, "--buffer"));
         }},
        {"--foreign-addr", [&](const std::string &v) { o.board.foreign_addr = v; }},
        {"--foreign-port",
         [&](const std::string &v) { o.board.foreign_port = to_port(v, "--foreign-port"); }},
        {"--rx-fps",
         [&](const std::string &v) {
             o.rx_config.frames_per_second = to_seconds_or_rate(v, "--rx-fps");
         }},
        {"--rx-frames-per-packet",
         [&](const std::string &v) {
             o.rx_config.frames_per_packet =
                 static_cast<uint32_t>(to_unsigned(v, UINT32_MAX, "--rx-frames-per-packet"));
         }},
        {"--rx-total-frames",
         [&](const std::string &v) {
             o.rx_config.total_frames = to_unsigned(v, UINT64_MAX, "--rx-total-frames");
         }},
        {"--rx-burst-frames",
         [&](const std::string &v) {
             o.rx_config.frames_per_burst =
                 static_cast<uint32_t>(to_unsigned(v, UINT32_MAX, "--rx-burst-frames"));
         }},
        {"--rx-burst-gap-us",
         [&](const std::string &v) {
             o.rx_config.burst_gap_us =
                 static_cast<uint32_t>(to_unsigned(v, UINT32_MAX, "--rx-burst-gap-us"));
         }},
        {"--rx-batch",
         [&](const std::string &v) {
             o.rx_config.batch = static_cast<unsigned>(to_unsigned(v, 1024, "--rx-batch"));
         }},
        {"--tx-policy",
         [&](const std::string &v) { o.tx.policy = lookup_name(kPolicies, v, "TX policy"); }},
        {"--tx-packets-per-response",
         [&](const std::string &v) {
             o.tx.packets_per_response =
                 static_cast<uint32_t>(to_unsigned(v, UINT32_MAX, "--tx-packets-per-response"));
         }},
        {"--tx-playout-fps",
         [&](const std::string &v) {
             o.tx.playout_frames_per_second = to_seconds_or_rate(v, "--tx-playout-fps");
         }},
        {"--tx-playout-buffer",
         [&](const std::string &v) {
             o.tx.playout_buffer_bytes =
                 static_cast<uint32_t>(to_unsigned(v, UINT32_MAX, "--tx-playout-buffer"));
         }},
        {"--radio-fps",
         [&](const std::string &v) {
             o.radio_settings.rx_frames_per_second = to_seconds_or_rate(v, "--radio-fps");
         }},
        {"--radio-overrun-after",
         [&](const std::string &v) {
             o.radio_settings.overrun_after_packets =
                 static_cast<uint32_t>(to_unsigned(v, UINT32_MAX, "--radio-overrun-after"));
         }},
        {"--drain-stale",
         [&](const std::string &v) {
             o.drain.stale_iq = static_cast<unsigned>(to_unsigned(v, 100000, "--drain-stale"));
         }},
        {"--fault", [&](const std::string &v) { o.faults.push_back(parse_fault(v)); }},
        {"--spi-busy-polls",
         [&](const std::string &v) {
             o.spi_busy_polls =
                 v == "never"
                     ? UINT32_MAX
                     : static_cast<uint32_t>(to_unsigned(v, UINT32_MAX - 1, "--spi-busy-polls"));
         }},
        {"--run-time",
         [&](const std::string &v) { o.run_time = to_seconds_or_rate(v, "--run-time"); }},
        {"--stats",
         [&](const std::string &v) { o.stats_interval = to_seconds_or_rate(v, "--stats"); }},
        // UART core and flash
        {"--uart-pty",
         [&](const std::string &v) {
             o.uart = true;
             o.uart_pty = v;
         }},
        {"--uart-fifo",
         [&](const std::string &v) {
             o.uart = true;
             const auto depth = to_unsigned(v, 65536, "--uart-fifo");
             if (depth == 0) {
                 throw std::invalid_argument("--uart-fifo: a FIFO holds at least one byte");
             }
             o.uart_config.rx_depth = o.uart_config.tx_depth = depth;
         }},
        {"--flash-image",
         [&](const std::string &v) {
             o.flash = true;
             o.flash_image = v;
         }},
    };
    const std::map<std::string, std::function<void()>> flags = {
        {"--rx", [&] { o.rx = true; }},
        {"--rx-untimed", [&] { o.rx_config.timed = false; }},
        {"--rx-follow", [&] { o.rx_follow = true; }},
        {"--tx-report-underruns", [&] { o.tx.report_underruns = true; }},
        {"--radio", [&] { o.radio = true; }},
        {"--radio-tx-events", [&] { o.radio_settings.report_tx_events = true; }},
        {"--radio-keep-sending", [&] { o.radio_settings.ignore_rx_stop = true; }},
        {"--radio-no-late-report", [&] { o.radio_settings.report_late_command = false; }},
        {"--drain-non-packet", [&] { o.drain.non_packet = true; }},
        {"--uart", [&] { o.uart = true; }},
        {"--uart-instant",
         [&] {
             o.uart = true;
             o.uart_config.instant = true;
         }},
        {"--flash", [&] { o.flash = true; }},
        {"--flash-auto-cs",
         [&] {
             o.flash = true;
             o.flash_config.software_chip_select = false;
         }},
        {"--help", [&] { o.help = true; }},
        {"-h", [&] { o.help = true; }},
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (const auto f = flags.find(a); f != flags.end()) {
            f->second();
        } else if (const auto h = with_value.find(a); h != with_value.end()) {
            if (i + 1 >= args.size()) {
                throw std::invalid_argument(a + " needs a value");
            }
            h->second(args[++i]);
        } else {
            throw std::invalid_argument("unknown option \"" + a + "\"");
        }
    }
    return o;
}

std::string usage() {
    return R"(usage: rru_boardsim [options]
Simulated radio board: answers Etherbone on B:1234, real-time control on B:6000, takes the
host's TX stream and sends the RX stream on the IQ ports, and sends to the host H on the same
ports. Ends on SIGINT or SIGTERM, or after --run-time.

  --host ADDR               host address H (127.0.10.1)
  --board ADDR              board address B (127.0.10.2)
  --rtc-port N              real-time-control port (6000)
  --etherbone-port N        Etherbone port (1234)
  --iq-ports N[,N...]       IQ port of channel 0, 1, ...; later channels continue +1 (6004)
  --channels N              channels 1..16 (1)
  --identifier TEXT         FPGA identifier text at 0x3000
  --buffer BYTES            socket send and receive buffers asked for (4194304)
  --foreign-addr ADDR       source address of the "foreign" fault (B)
  --foreign-port N          source port of the "foreign" fault (any)
  --rx                      start the RX stream on every channel
  --rx-follow               start and stop it on the host's RADIO_RX_CMD writes
  --rx-fps RATE             frames per second (0: as fast as the socket takes them)
  --rx-frames-per-packet N  frames of 8 bytes per packet (1022)
  --rx-untimed              packets without a time value
  --rx-total-frames N       end after N frames (0: without end)
  --rx-burst-frames N       end-of-burst mark every N frames (0: none)
  --rx-burst-gap-us N       pause after each burst
  --rx-batch N              datagrams per sendmmsg (64)
  --tx-policy NAME          flow-control responses: settings, immediate, playout, none,
                            stale, decreasing (settings)
  --tx-packets-per-response N
  --tx-playout-fps RATE     play-out rate in frames per second (61440000)
  --tx-playout-buffer BYTES play-out buffer (131072)
  --tx-report-underruns     report play-out underruns to the host's TX register
  --radio                   channel-core model: RX captures on the host's RADIO_RX_CMD,
                            error-report table, reports to the programmed targets
  --radio-fps RATE          frames per second of those captures (3000000)
  --radio-overrun-after N   report an RX overrun once a capture sent N packets
  --radio-tx-events         report the host's TX stream events (sequence gap, malformed
                            packet, end-of-burst acknowledgement, burst without its end)
  --radio-keep-sending      the RX capture does not stop on RADIO_RX_CMD 0
  --radio-no-late-report    no report for a timed start already past
  --drain-stale N           on SR_CLEAR_RX 0, send N stale IQ datagrams first
  --drain-non-packet        then one datagram that is not a packet
  --fault STREAM:KIND[:PARAM[:COUNT[:SKIP[:EVERY]]]]
                            (EVERY: one datagram in EVERY is changed)
                            streams: etherbone, rtc-ack, report, fc-response, rx-iq
                            kinds: drop, delay (PARAM ms), duplicate, reorder, wrong-seq,
                            wrong-magic, wrong-ids, short, long, over-claim, unknown-type,
                            foreign, bad-status, mismatch
  --spi-busy-polls N|never  SPI master: reads of ECSPI_CTRL1 that show a transfer busy (0)
  --run-time SECONDS        end after this time (0: until a signal)
  --stats SECONDS           print the counters at this interval
  --uart                    attach the UART core (0x02000020, 0x02000090-0x0200009C)
  --uart-pty PATH           its far side on a pseudo-terminal, linked at PATH (implies --uart)
  --uart-fifo N             RX and TX FIFO depth (64)
  --uart-instant            bytes move without the line's pacing
  --flash                   attach the 16 MiB SPI flash, its chip select and the reload port
  --flash-image FILE        preload the flash with FILE from address 0 (implies --flash)
  --flash-auto-cs           chip select driven by the shifter: single-byte programs
)";
}

}  // namespace boardsim
