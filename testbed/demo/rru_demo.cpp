// Demo of the radio driver on the build's host and board addresses: runs its steps in order
// and ends by itself. The narrative goes to the terminal, the driver's console lines to a log.
#include <stdio.h>

#include <iterator>
#include <string>

#include "demo_bringup.h"
#include "demo_console.h"
#include "demo_runtime_steps.h"
#include "demo_sdr_host.h"
#include "demo_streaming.h"
#include "program_cli.h"

namespace {

constexpr const char *kDescription =
    "Demo of the radio driver against the simulated board on the build's addresses: the\n"
    "driver's start, register accesses, error reports, a capture, IQ streaming both ways, and\n"
    "a base-station host's session through libsdrtarvo (as root). The driver's console lines\n"
    "go to the log file; the demo's own lines to the terminal.";

const demo::Step kSteps[] = {
    {"create the driver object", demo::create_driver_object, demo::free_driver_object},
    {"start the simulated board", demo::start_board, demo::stop_board},
    {"bring the board and its AD9361 up", demo::bring_up_board, demo::stop_driver},
    {"report the channel set-up", demo::report_channels, nullptr},
    {"read and write board registers over Etherbone", demo::etherbone_registers, nullptr},
    {"read and write channel-core registers by real-time control", demo::rtc_registers, nullptr},
    {"receive an error report from the board", demo::error_report, nullptr},
    {"set up channel 0's stream core", demo::set_up_radio_channel, demo::detach_radio_channel},
    {"capture on channel 0 through its radio registers", demo::capture_radio_channel, nullptr},
    {"count a board error report on channel 0", demo::radio_error_report, nullptr},
    {"stream IQ both ways", demo::stream_iq, nullptr},
};

// Run once the steps above have ended and been undone, whether they succeeded or not.
const demo::Step kSdrSteps[] = {
    {"run a base-station host session through libsdrtarvo", demo::sdr_host_session, nullptr},
};

// Runs the steps in order until one fails, then the undos of those that ran, in reverse.
template <size_t N>
bool run_steps(const demo::Step (&steps)[N], demo::Context &ctx) {
    size_t done = 0;
    bool ok = true;
    for (const demo::Step &step : steps) {
        demo::say("== %s\n", step.name);
        if (!step.run(ctx)) {
            demo::say("== %s failed\n", step.name);
            ok = false;
            break;
        }
        ++done;
    }
    while (done > 0) {
        const demo::Step &step = steps[--done];
        if (step.undo != nullptr) {
            step.undo(ctx);
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    program_cli::App app("rru_demo", kDescription);
    std::string log = "rru_demo_console.log";
    app.add_option("--log", log, "where the driver's console lines go (rru_demo_console.log)")
        ->type_name("FILE");
    if (const auto status = app.parse_command_line(argc, argv)) {
        return *status;
    }
    const std::string failure = demo::divert_console(log);
    if (!failure.empty()) {
        fprintf(stderr, "rru_demo: %s\n", failure.c_str());
        return 1;
    }
    demo::Context ctx;
    const bool driver_ok = run_steps(kSteps, ctx);
    const bool ok = run_steps(kSdrSteps, ctx) && driver_ok;
    demo::report_console_log();
    if (ctx.skipped > 0) {
        demo::say("== demo %s, %u step(s) skipped\n", ok ? "done" : "stopped", ctx.skipped);
    } else {
        demo::say("== demo %s\n", ok ? "done" : "stopped");
    }
    return ok ? 0 : 1;
}
