// The daemon's command line.
#include "site_command_line.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "program_cli.h"
#include "site_profile.h"

namespace emu {

namespace {

#if EMU_CHANNEL_PROFILE == 1
constexpr const char *kProgram = "emu_service";
#else
constexpr const char *kProgram = "emu_service_linked";
#endif

constexpr const char *kForms =
    "Arguments, by position:\n"
    "  CONFIG                        the configuration file\n"
    "  CONFIG BACKEND_IP BACKEND_PORT OWN_IP OWN_PORT [...]\n"
    "                                the configuration file, the backend's address and port and\n"
    "                                the daemon's own (ports modulo 65536; further arguments\n"
    "                                are ignored)\n"
    "With none, or two to four, the defaults apply: conf3.json in the working directory, the\n"
    "backend at 127.0.0.1:6666, the daemon's own socket at 127.0.0.150:6666.";

// Positional words are paths, addresses and ports: none starts with '-'.
const CLI::Validator kNotAnOption(
    [](std::string &word) -> std::string {
        if (!word.empty() && word[0] == '-') {
            return "\"" + word + "\" is not an option of " + kProgram;
        }
        return {};
    },
    "", "not an option");

}  // namespace

// Turns the argument list into a CommandLine and prints a line about its addresses. Fields start
// from their defaults; with two to four arguments even the path keeps its default.
// addresses_from_args carries the choice over to print_addresses.
CommandLine parse_command_line(int argc, const char *const *argv) {
    CommandLine cl;
    const int args = argc - 1;
    if (args == 1 || args >= 5) {
        cl.conf_path = argv[1];
    }
    if (args >= 5) {
        cl.backend_ip = argv[2];
        // Text without a leading number gives port 0, and the cast keeps the low 16 bits, so 65537
        // becomes 1.
        cl.backend_port = static_cast<uint16_t>(strtol(argv[3], nullptr, 10));
        cl.own_ip = argv[4];
        cl.own_port = static_cast<uint16_t>(strtol(argv[5], nullptr, 10));
        cl.addresses_from_args = true;
    }
    return cl;
}

std::optional<int> read_command_line(int argc, const char *const *argv, CommandLine &cl) {
    program_cli::App app(kProgram,
                         "The site daemon (channel profile " + std::to_string(EMU_CHANNEL_PROFILE) +
                             "): polls the site's sensors through the board's UART\n"
                             "tunnel, drives the RET antennas and reports to the backend over "
                             "UDP.");
    std::vector<std::string> words;
    app.add_option("arguments", words, "CONFIG, or CONFIG BACKEND_IP BACKEND_PORT OWN_IP OWN_PORT")
        ->check(kNotAnOption)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.footer(kForms);
    if (const auto status = app.parse_command_line(argc, argv)) {
        return status;
    }
    std::vector<const char *> positional{argv[0]};
    for (const std::string &w : words) {
        positional.push_back(w.c_str());
    }
    cl = parse_command_line(static_cast<int>(positional.size()), positional.data());
    return std::nullopt;
}

void print_addresses(const CommandLine &cl) {
    if (cl.addresses_from_args) {
        printf("info : Backend ip ,port %s:%d  and emu service bound to %s:%d from args\n",
               cl.backend_ip.c_str(), static_cast<int>(cl.backend_port), cl.own_ip.c_str(),
               static_cast<int>(cl.own_port));
    } else {
        puts(
            "info : Backend ip ,port 127.0.0.1:6666  and emu service bound to 127.0.0.150:6666 "
            "by default");
    }
}

}  // namespace emu
