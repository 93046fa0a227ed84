// Demo step: a base-station host's session through libsdrtarvo, loaded as a host's plug-in
// loader loads it, against a simulated board of its own.
#include <stdio.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include "board_sim.h"
#include "built_library.h"
#include "demo_console.h"
#include "demo_sdr_host.h"
#include "host_session.h"
#include "network_namespace.h"

namespace demo {

bool sdr_host_session(Context &ctx) {
    // The SDR calls start their driver on the build's addresses, where the demo's own driver
    // object may still hold its Etherbone socket: the session gets a network namespace, which
    // only root may make.
    if (geteuid() != 0) {
        say("  skipped: the session needs a network namespace of its own (run the demo as "
            "root)\n");
        ++ctx.skipped;
        return true;
    }
    const std::string netns = sdrhost::enter_own_network_namespace();
    if (!netns.empty()) {
        say("no network namespace of its own: %s\n", netns.c_str());
        return false;
    }
    std::unique_ptr<boardsim::Board> board;
    try {
        boardsim::BoardConfig config;
        config.host_addr = ECPRI_HOST_ADDR;
        config.board_addr = ECPRI_BOARD_ADDR;
        board = std::make_unique<boardsim::Board>(config);
    } catch (const std::exception &e) {
        say("simulated board not started: %s\n", e.what());
        return false;
    }
    boardsim::RxSourceConfig rx;
    rx.frames_per_second = 30.72e6;
    board->rx_source(0).follow_radio_commands(true, rx);

    const sdrhost::SdrLibrary &library = sdrhost::built_library();
    if (!library.ok()) {
        say("%s\n", library.error().c_str());
        return false;
    }
    sdrhost::SessionOptions o;
    o.stream_seconds = 0.5;
    const sdrhost::SessionReport r = sdrhost::run_session(library.calls(), o);
    sdrhost::print_report(r, narrative());
    const boardsim::TxSinkStats sink = board->tx_sink(0).stats();
    say("  board: %llu IQ packets received, %llu sequence gaps\n",
        static_cast<unsigned long long>(sink.iq_packets),
        static_cast<unsigned long long>(sink.seq_gaps));
    // Every call went through and samples moved both ways; how well the streams kept the rate
    // depends on the machine, and the report shows it.
    return r.ok && r.rx.bursts > 0 && r.tx.bursts > 0;
}

}  // namespace demo
