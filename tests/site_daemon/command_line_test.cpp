// The daemon's command line: which arguments count, by their number.
#include <gtest/gtest.h>

#include <vector>

#include "site_command_line.h"

namespace {

// Checks emu::parse_command_line with a table of argument lists and the settings each one must
// give. The loop puts a program name in front, parses the list and compares every field of the
// result. One argument replaces the path alone, two or four leave all the defaults standing, and
// five or six replace the path and both addresses.
struct Case {
    std::vector<const char *> args;  // after the program name
    const char *path;
    const char *backend;
    long backend_port;
    const char *own;
    long own_port;
    bool from_args;
};

TEST(CommandLine, ArgumentsCountByTheirNumber) {
    const Case cases[] = {
        {{}, "conf3.json", "127.0.0.1", 6666, "127.0.0.150", 6666, false},
        {{"site.json"}, "site.json", "127.0.0.1", 6666, "127.0.0.150", 6666, false},
        {{"a.json", "127.0.0.9"}, "conf3.json", "127.0.0.1", 6666, "127.0.0.150", 6666, false},
        {{"a.json", "127.0.0.9", "7000", "127.0.0.8"},
         "conf3.json",
         "127.0.0.1",
         6666,
         "127.0.0.150",
         6666,
         false},
        {{"a.json", "127.0.0.9", "7000", "127.0.0.8", "7001"},
         "a.json",
         "127.0.0.9",
         7000,
         "127.0.0.8",
         7001,
         true},
        {{"a.json", "127.0.0.9", "71536", "127.0.0.8", "65537", "extra"},
         "a.json",
         "127.0.0.9",
         6000,
         "127.0.0.8",
         1,
         true},  // ports modulo 65536
    };
    for (const Case &c : cases) {
        std::vector<const char *> argv = {"emu_service"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const emu::CommandLine cl =
            emu::parse_command_line(static_cast<int>(argv.size()), argv.data());
        // No two rows have the same number of arguments (0, 1, 2, 4, 5 and 6), so the count alone
        // names the failing row.
        SCOPED_TRACE(c.args.size());
        EXPECT_EQ(cl.conf_path, c.path);
        EXPECT_EQ(cl.backend_ip, c.backend);
        // In the last row 71536 - 65536 = 6000 and, for own_port, 65537 - 65536 = 1.
        EXPECT_EQ(cl.backend_port, c.backend_port);
        EXPECT_EQ(cl.own_ip, c.own);
        EXPECT_EQ(cl.own_port, c.own_port);
        EXPECT_EQ(cl.addresses_from_args, c.from_args);
    }
}

}  // namespace
