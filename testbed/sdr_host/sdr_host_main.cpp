// Base-station-host stand-in: loads libsdrtarvo as a host's plug-in loader does and runs one
// session against the board at the build's board address (the simulated board of the demo or
// rru_boardsim), then reports what it measured.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host_session.h"

namespace {

void usage() {
    puts(
        "usage: sdr_host_standin [--lib PATH] [--seconds S] [--rate SAMPLES_PER_S] [--unpaced]\n"
        "  runs open, start parameters, start, two-channel bursts both ways, gains,\n"
        "  statistics, board time, stop, start again, stop and close through the library");
}

}  // namespace

int main(int argc, char **argv) {
    std::string lib = sdrhost::built_library_path();
    sdrhost::SessionOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--lib" && has_value) {
            lib = argv[++i];
        } else if (a == "--seconds" && has_value) {
            o.stream_seconds = atof(argv[++i]);
        } else if (a == "--rate" && has_value) {
            const long long rate = atoll(argv[++i]);
            o.params.sample_rate_num[0] = o.params.sample_rate_num[1] = rate;
        } else if (a == "--unpaced") {
            o.paced_writer = false;
        } else {
            usage();
            return a == "--help" ? 0 : 2;
        }
    }
    sdrhost::SdrLibrary library(lib);
    if (!library.ok()) {
        fprintf(stderr, "%s\n", library.error().c_str());
        return 1;
    }
    const sdrhost::SessionReport r = sdrhost::run_session(library.calls(), o);
    fflush(stdout);
    sdrhost::print_report(r, stdout);
    return r.ok ? 0 : 1;
}
