// The daemon's command line.
#include "site_command_line.h"

#include <cstdio>
#include <cstdlib>

namespace emu {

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
