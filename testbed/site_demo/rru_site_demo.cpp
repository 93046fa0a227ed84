// Demo of the site daemon: for each channel profile, the simulated board with the site
// microcontroller behind its UART, the test backend and the daemon program run for a few
// seconds; prints the readings and events the backend receives and the answer to one tilt
// command. Runs in namespaces of its own (needs root).
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <thread>

#include "program_cli.h"
#include "site_run.h"

namespace {

using namespace std::chrono_literals;

constexpr const char *kDescription =
    "Demo of the site daemon: for each channel profile, the simulated board with the site\n"
    "microcontroller behind its UART, the test backend and the daemon program run for a few\n"
    "seconds in namespaces of their own (needs root).";

struct Profile {
    const char *name;
    const char *program;
    const char *config;
    uint16_t firmware;
};

const Profile kProfiles[] = {
    {"profile 1 (emu_service)", EMU_SERVICE, SITE_CONFIG_DIR "/conf_profile1.json", 1},
    {"profile 2 (emu_service_linked)", EMU_SERVICE_LINKED, SITE_CONFIG_DIR "/conf_profile2.json",
     141},
};

void print_report(const sitesim::BackendReport &r) {
    if (r.type == 2) {
        printf("   event %d\n", r.id);
    } else {
        printf("   reading id %2d type %d value %d\n", r.id, r.type, r.value);
    }
}

bool run_profile(const Profile &p) {
    printf("== site daemon, %s\n", p.name);
    fflush(stdout);
    siterun::SiteRun site({.firmware = p.firmware});
    for (int port = 100; port < 130; ++port) {
        site.mcu().script_sensor(static_cast<uint16_t>(port), {static_cast<uint16_t>(1000 + port)});
    }
    sitesim::RetState ret3 = site.mcu().ret(3);
    ret3.tilt = 70;
    site.mcu().set_ret(3, ret3);
    if (!site.start(p.program, siterun::config_file(p.config, [](json_object *) {}))) {
        printf("   the daemon did not start:\n%s\n", site.output().c_str());
        return false;
    }
    std::this_thread::sleep_for(3500ms);
    site.backend().send_command({0, 3, 3, 0, 0, 0, 0, 0});  // get tilt of RET 3
    siterun::poll_until([&] { return !siterun::of(site.backend().reports(), 53, 0).empty(); }, 3s);
    printf("   greeting received: %s\n", site.backend().wait_greeting(0ms) ? "yes" : "no");
    for (const auto &r : site.backend().reports()) {
        if (r.id == 53 && r.type == 0) {
            printf("   tilt reply of RET 3:");
            for (uint8_t b : r.bytes) {
                printf(" %02X", b);
            }
            printf(" (tilt %d)\n", r.bytes[6]);
        } else {
            print_report(r);
        }
    }
    return site.backend().problems().empty();
}

}  // namespace

int main(int argc, char **argv) {
    program_cli::App app("rru_site_demo", kDescription);
    if (const auto status = app.parse_command_line(argc, argv)) {
        return *status;
    }
    if (geteuid() != 0) {
        fprintf(stderr,
                "rru_site_demo: the site runs in network and PID namespaces of its own, which "
                "needs root\n");
        return 1;
    }
    bool ok = true;
    try {
        for (const Profile &p : kProfiles) {
            ok = run_profile(p) && ok;
        }
    } catch (const std::exception &e) {
        fprintf(stderr, "rru_site_demo: %s\n", e.what());
        ok = false;
    }
    printf("== site demo %s\n", ok ? "done" : "stopped");
    return ok ? 0 : 1;
}
