// Base-station-host stand-in: loads libsdrtarvo as a host's plug-in loader does and runs one
// session against the board at the build's board address (the simulated board of the demo or
// rru_boardsim), then reports what it measured. Ends with 1 when the library cannot be loaded
// or the session did not go through: a failed call, a short read or write, or a stream that
// did not keep the sample rate.
#include <stdio.h>

#include <string>

#include "host_session.h"
#include "sdr_calls.h"
#include "program_cli.h"

namespace {

constexpr const char *kDescription =
    "Base-station-host stand-in: runs open, start parameters, start, two-channel bursts both\n"
    "ways, gains, statistics, board time, stop, start again, stop and close through\n"
    "libsdrtarvo, against the board at the build's board address.";

constexpr double kMaxSeconds = 24 * 3600;
constexpr long long kMinRate = 1000;  // a burst is a millisecond of samples
constexpr long long kMaxRate = 61440000;

}  // namespace

int main(int argc, char **argv) {
    program_cli::App app("sdr_host_standin", kDescription);
    std::string library_path;
    sdrhost::SessionOptions o;
    long long rate = o.params.sample_rate_num[0];
    app.add_option("--library,--lib", library_path,
                   std::string("the library to load (default: ") + sdrhost::kLibraryNames[0] +
                       ",\nthen " + sdrhost::kLibraryNames[1] + ", found by the loader)")
        ->type_name("PATH");
    program_cli::add_number(app, "--seconds", o.stream_seconds, 0.001, kMaxSeconds,
                            "streaming time after the first start (1)")
        ->type_name("S");
    program_cli::add_number(app, "--rate", rate, kMinRate, kMaxRate,
                            "samples per second of each channel (30720000)")
        ->type_name("SAMPLES_PER_S");
    app.add_flag_callback(
        "--unpaced", [&o] { o.paced_writer = false; },
        "write as fast as the library takes the bursts, not in real time");
    if (const auto status = app.parse_command_line(argc, argv)) {
        return *status;
    }
    o.params.sample_rate_num[0] = o.params.sample_rate_num[1] = rate;

    std::string error;
    // Kept loaded until the process ends, as a host keeps its plug-in's library: what the
    // library's runtime keeps for itself stays reachable.
    static const sdrhost::SdrLibrary *library =
        sdrhost::open_library(library_path, error).release();
    if (library == nullptr) {
        fprintf(stderr, "sdr_host_standin: %s\n", error.c_str());
        return 1;
    }
    const sdrhost::SessionReport r = sdrhost::run_session(library->calls(), o);
    fflush(stdout);
    sdrhost::print_report(r, stdout);
    const std::string problem = sdrhost::session_problem(r);
    if (!problem.empty()) {
        fprintf(stderr, "sdr_host_standin: the session did not go through: %s\n", problem.c_str());
        return 1;
    }
    return 0;
}
