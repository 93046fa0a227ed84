// The daemon's command line: the configuration path and the two backend-link addresses, given
// by position, and the options --help and --version.
#pragma once

#include <optional>
#include <string>

#include "site_datagrams.h"

namespace emu {

struct CommandLine {
    std::string conf_path = "conf3.json";
    std::string backend_ip = EMU_BACKEND_DEFAULT_ADDR;
    long backend_port = EMU_BACKEND_DEFAULT_PORT;
    std::string own_ip = EMU_OWN_DEFAULT_ADDR;
    long own_port = EMU_BACKEND_DEFAULT_PORT;
    bool addresses_from_args = false;
};

// One argument: the path; five or more: path, backend ip and port, own ip and port (ports
// modulo 65536); anything else: the defaults.
CommandLine parse_command_line(int argc, const char *const *argv);

// The whole command line: --help and --version print and return 0; an argument that starts
// with '-' and is not one of those options prints a usage error and returns 2 (a path or
// address never starts with '-'); otherwise fills `cl` by the rule above and returns nothing.
std::optional<int> read_command_line(int argc, const char *const *argv, CommandLine &cl);

// Prints the "info : Backend ip ,port ..." line of the addresses in force.
void print_addresses(const CommandLine &cl);

}  // namespace emu
