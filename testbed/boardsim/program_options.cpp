#include "program_options.h"

#include "spi_core.h"

#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

namespace boardsim {

namespace {

constexpr const char *kProgram = "rru_boardsim";

constexpr const char *kDescription =
    "Simulated radio board: answers Etherbone on B:1234, real-time control on B:6000, takes the\n"
    "host's TX stream and sends the RX stream on the IQ ports, and sends to the host H on the\n"
    "same ports. Ends on SIGINT or SIGTERM, or after --run-time.";

constexpr const char *kFaultHelp =
    "Faults, --fault STREAM:KIND[:PARAM[:COUNT[:SKIP[:EVERY]]]] (EVERY: one datagram in EVERY\n"
    "is changed):\n"
    "  streams: etherbone, rtc-ack, report, fc-response, rx-iq\n"
    "  kinds:   drop, delay (PARAM ms), duplicate, reorder, wrong-seq, wrong-magic, wrong-ids,\n"
    "           short, long, over-claim, unknown-type, foreign, bad-status, mismatch";

// Matches the whole name, case included. On a miss the exception lists the known names in the
// map's sorted order, with what as the noun, for example: unknown fault "x" (bad-status, delay,
// drop, ...).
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

// Names for the first field of --fault. The help text repeats them by hand, so a new entry has to
// be added in both places.
const std::map<std::string, Stream> kStreams = {
    {"etherbone", Stream::EtherboneReply},
    {"rtc-ack", Stream::RtcAck},
    {"report", Stream::ErrorReport},
    {"fc-response", Stream::FcResponse},
    {"rx-iq", Stream::RxIq},
};

// Names for the second field of --fault. A kind without an entry here cannot be chosen from the
// command line.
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

// Names for --tx-policy, also repeated in the help text.
const std::map<std::string, ResponsePolicy> kPolicies = {
    {"settings", ResponsePolicy::Settings}, {"immediate", ResponsePolicy::Immediate},
    {"playout", ResponsePolicy::Playout},   {"none", ResponsePolicy::None},
    {"stale", ResponsePolicy::Stale},       {"decreasing", ResponsePolicy::Decreasing},
};

constexpr double kMaxSecondsOrRate = 1e12;

// One number of a value made of several.
template <typename T>
T number_part(const std::string &text, T max, const std::string &what) {
    const auto v = program_cli::number_in<T>(text, 0, max);
    if (!v) {
        throw std::invalid_argument(what + ": " + program_cli::not_a_number_in<T>(text, 0, max));
    }
    return *v;
}

// An empty text gives no parts, and a separator at the very end adds none: "a:b:" gives a and b.
// An empty field in the middle is kept, so "a::b" gives three parts and the number helpers then
// reject the empty one.
std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, sep)) {
        parts.push_back(part);
    }
    return parts;
}

// A path whose option also attaches its part of the board.
CLI::Option *add_part_path(CLI::App &app, const std::string &name, bool &attach, std::string &path,
                           const std::string &help) {
    return app.add_option_function<std::string>(
        name,
        [&attach, &path](const std::string &v) {
            attach = true;
            path = v;
        },
        help);
}

CLI::Option *add_port(CLI::App &app, const std::string &name, uint16_t &port,
                      const std::string &help) {
    return program_cli::add_number<uint16_t>(app, name, port, 0, UINT16_MAX, help)->type_name("N");
}

CLI::Option *add_seconds_or_rate(CLI::App &app, const std::string &name, double &value,
                                 const std::string &help) {
    return program_cli::add_number(app, name, value, 0.0, kMaxSecondsOrRate, help);
}

void add_board_options(CLI::App &app, ProgramOptions &o) {
    app.add_option("--host", o.board.host_addr, "host address H (127.0.10.1)")->type_name("ADDR");
    app.add_option("--board", o.board.board_addr, "board address B (127.0.10.2)")
        ->type_name("ADDR");
    add_port(app, "--rtc-port", o.board.rtc_port, "real-time-control port (6000)");
    add_port(app, "--etherbone-port", o.board.etherbone_port, "Etherbone port (1234)");
    program_cli::add_parsed_option(
        app, "--iq-ports",
        [&o](const std::string &v) {
            o.board.iq_ports.clear();
            for (const auto &p : split(v, ',')) {
                o.board.iq_ports.push_back(number_part<uint16_t>(p, UINT16_MAX, "port"));
            }
        },
        "IQ port of channel 0, 1, ...; later channels continue +1 (6004)")
        ->type_name("N[,N...]");
    program_cli::add_number<unsigned>(app, "--channels", o.board.channels, 0, kMaxChannels,
                                      "channels 1..16 (1)");
    app.add_option("--identifier", o.board.identifier, "FPGA identifier text at 0x3000");
    program_cli::add_number(app, "--buffer", o.board.socket_buffer_bytes, 0, 1 << 30,
                            "socket send and receive buffers asked for (4194304)")
        ->type_name("BYTES");
    app.add_option("--foreign-addr", o.board.foreign_addr,
                   "source address of the \"foreign\" fault (B)")
        ->type_name("ADDR");
    add_port(app, "--foreign-port", o.board.foreign_port,
             "source port of the \"foreign\" fault (any)");
}

void add_rx_tx_options(CLI::App &app, ProgramOptions &o) {
    app.add_flag("--rx", o.rx, "start the RX stream on every channel");
    app.add_flag("--rx-follow", o.rx_follow, "start and stop it on the host's RADIO_RX_CMD writes");
    add_seconds_or_rate(app, "--rx-fps", o.rx_config.frames_per_second,
                        "frames per second (0: as fast as the socket takes them)")
        ->type_name("RATE");
    program_cli::add_number(app, "--rx-frames-per-packet", o.rx_config.frames_per_packet, 0u,
                            UINT32_MAX, "frames of 8 bytes per packet (1022)");
    app.add_flag_callback(
        "--rx-untimed", [&o] { o.rx_config.timed = false; }, "packets without a time value");
    program_cli::add_number(app, "--rx-total-frames", o.rx_config.total_frames, uint64_t{0},
                            UINT64_MAX, "end after N frames (0: without end)");
    program_cli::add_number(app, "--rx-burst-frames", o.rx_config.frames_per_burst, 0u, UINT32_MAX,
                            "end-of-burst mark every N frames (0: none)");
    program_cli::add_number(app, "--rx-burst-gap-us", o.rx_config.burst_gap_us, 0u, UINT32_MAX,
                            "pause after each burst");
    program_cli::add_number(app, "--rx-batch", o.rx_config.batch, 0u, 1024u,
                            "datagrams per sendmmsg (64)");
    program_cli::add_parsed_option(
        app, "--tx-policy",
        [&o](const std::string &v) { o.tx.policy = lookup_name(kPolicies, v, "TX policy"); },
        "flow-control responses: settings, immediate, playout, none, stale, decreasing "
        "(settings)")
        ->type_name("NAME");
    program_cli::add_number(app, "--tx-packets-per-response", o.tx.packets_per_response, 0u,
                            UINT32_MAX, "packets per flow-control response");
    add_seconds_or_rate(app, "--tx-playout-fps", o.tx.playout_frames_per_second,
                        "play-out rate in frames per second (61440000)")
        ->type_name("RATE");
    program_cli::add_number(app, "--tx-playout-buffer", o.tx.playout_buffer_bytes, 0u, UINT32_MAX,
                            "play-out buffer (131072)")
        ->type_name("BYTES");
    app.add_flag("--tx-report-underruns", o.tx.report_underruns,
                 "report play-out underruns to the host's TX register");
}

void add_radio_options(CLI::App &app, ProgramOptions &o) {
    app.add_flag("--radio", o.radio,
                 "channel-core model: RX captures on the host's RADIO_RX_CMD, error-report "
                 "table, reports to the programmed targets");
    add_seconds_or_rate(app, "--radio-fps", o.radio_settings.rx_frames_per_second,
                        "frames per second of those captures (3000000)")
        ->type_name("RATE");
    program_cli::add_number(app, "--radio-overrun-after", o.radio_settings.overrun_after_packets,
                            0u, UINT32_MAX, "report an RX overrun once a capture sent N packets");
    app.add_flag("--radio-tx-events", o.radio_settings.report_tx_events,
                 "report the host's TX stream events (sequence gap, malformed packet, "
                 "end-of-burst acknowledgement, burst without its end)");
    app.add_flag("--radio-keep-sending", o.radio_settings.ignore_rx_stop,
                 "the RX capture does not stop on RADIO_RX_CMD 0");
    app.add_flag_callback(
        "--radio-no-late-report", [&o] { o.radio_settings.report_late_command = false; },
        "no report for a timed start already past");
    program_cli::add_number(app, "--drain-stale", o.drain.stale_iq, 0u, 100000u,
                            "on SR_CLEAR_RX 0, send N stale IQ datagrams first");
    app.add_flag("--drain-non-packet", o.drain.non_packet,
                 "then one datagram that is not a packet");
    app.add_option_function<std::vector<std::string>>(
           "--fault",
           [&o](const std::vector<std::string> &specs) {
               for (const std::string &v : specs) {
                   try {
                       o.faults.push_back(parse_fault(v));
                   } catch (const std::invalid_argument &e) {
                       throw CLI::ValidationError("--fault", e.what());
                   }
               }
           },
           "a fault on one stream (see below); may be given more than once")
        ->type_name("STREAM:KIND[:PARAM[:COUNT[:SKIP]]]")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    program_cli::add_parsed_option(
        app, "--spi-busy-polls",
        [&o](const std::string &v) {
            o.spi_busy_polls =
                v == "never" ? kSpiNeverDone : number_part<uint32_t>(v, UINT32_MAX - 1, "polls");
        },
        "SPI master: reads of ECSPI_CTRL1 that show a transfer busy (0)")
        ->type_name("N|never");
}

void add_run_options(CLI::App &app, ProgramOptions &o) {
    add_seconds_or_rate(app, "--run-time", o.run_time, "end after this time (0: until a signal)")
        ->type_name("SECONDS");
    add_seconds_or_rate(app, "--stats", o.stats_interval, "print the counters at this interval")
        ->type_name("SECONDS");
}

void add_uart_flash_options(CLI::App &app, ProgramOptions &o) {
    app.add_flag("--uart", o.uart, "attach the UART core (0x02000020, 0x02000090-0x0200009C)");
    add_part_path(app, "--uart-pty", o.uart, o.uart_pty,
                  "its far side on a pseudo-terminal, linked at PATH (implies --uart)")
        ->type_name("PATH");
    program_cli::add_parsed_option(
        app, "--uart-fifo",
        [&o](const std::string &v) {
            o.uart = true;
            const auto depth = program_cli::number_in<size_t>(v, 1, 65536);
            if (!depth) {
                throw std::invalid_argument(program_cli::not_a_number_in<size_t>(v, 1, 65536) +
                                            " (a FIFO holds at least one byte)");
            }
            o.uart_config.rx_depth = o.uart_config.tx_depth = *depth;
        },
        "RX and TX FIFO depth (64)")
        ->type_name("N");
    app.add_flag_callback(
        "--uart-instant",
        [&o] {
            o.uart = true;
            o.uart_config.instant = true;
        },
        "bytes move without the line's pacing");
    app.add_flag("--flash", o.flash,
                 "attach the 16 MiB SPI flash, its chip select and the reload port");
    add_part_path(app, "--flash-image", o.flash, o.flash_image,
                  "preload the flash with FILE from address 0 (implies --flash)")
        ->type_name("FILE");
    app.add_flag_callback(
        "--flash-auto-cs",
        [&o] {
            o.flash = true;
            o.flash_config.software_chip_select = false;
        },
        "chip select driven by the shifter: single-byte programs");
}

}  // namespace

std::pair<Stream, FaultSpec> parse_fault(const std::string &text) {
    const auto parts = split(text, ':');
    if (parts.size() < 2 || parts.size() > 6) {
        throw std::invalid_argument("\"" + text +
                                    "\": expected STREAM:KIND[:PARAM[:COUNT[:SKIP[:EVERY]]]]");
    }
    FaultSpec spec{lookup_name(kFaults, parts[1], "fault")};
    if (parts.size() > 2) {
        spec.param = number_part<uint32_t>(parts[2], UINT32_MAX, "fault parameter");
    }
    if (parts.size() > 3) {
        spec.count = number_part<uint32_t>(parts[3], UINT32_MAX, "fault count");
    }
    if (parts.size() > 4) {
        spec.skip = number_part<uint32_t>(parts[4], UINT32_MAX, "fault skip");
    }
    if (parts.size() > 5) {
        spec.every = number_part<uint32_t>(parts[5], UINT32_MAX, "fault every");
    }
    return {lookup_name(kStreams, parts[0], "stream"), spec};
}

std::unique_ptr<program_cli::App> make_command_line(ProgramOptions &o) {
    auto app = std::make_unique<program_cli::App>(kProgram, kDescription);
    add_board_options(*app, o);
    add_rx_tx_options(*app, o);
    add_radio_options(*app, o);
    add_run_options(*app, o);
    add_uart_flash_options(*app, o);
    app->footer(kFaultHelp);
    return app;
}

ProgramOptions parse_options(const std::vector<std::string> &args) {
    ProgramOptions o;
    const auto app = make_command_line(o);
    std::vector<const char *> argv{kProgram};
    for (const std::string &a : args) {
        argv.push_back(a.c_str());
    }
    try {
        app->parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError &e) {
        throw std::invalid_argument(e.what());
    }
    return o;
}

std::string usage() {
    ProgramOptions o;
    return make_command_line(o)->help();
}

}  // namespace boardsim
