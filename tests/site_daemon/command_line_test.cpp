// The daemon's command line: which arguments count, by their number; its options and what it
// refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "site_command_line.h"
#include "stdout_capture.h"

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

std::vector<const char *> with_program(const std::vector<const char *> &args) {
    std::vector<const char *> argv = {"emu_service"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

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
        {{"a.json", "", "7000", "127.0.0.8", "7001"}, "a.json", "", 7000, "127.0.0.8", 7001, true},
    };
    for (const Case &c : cases) {
        const auto argv = with_program(c.args);
        SCOPED_TRACE(c.args.size());
        // The rule itself, and the whole command line, which keeps it for positional words.
        emu::CommandLine cl;
        EXPECT_EQ(emu::read_command_line(static_cast<int>(argv.size()), argv.data(), cl),
                  std::nullopt);
        const emu::CommandLine rule =
            emu::parse_command_line(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(rule.conf_path, cl.conf_path);
        EXPECT_EQ(rule.backend_port, cl.backend_port);
        EXPECT_EQ(rule.own_port, cl.own_port);
        EXPECT_EQ(cl.conf_path, c.path);
        EXPECT_EQ(cl.backend_ip, c.backend);
        EXPECT_EQ(cl.backend_port, c.backend_port);
        EXPECT_EQ(cl.own_ip, c.own);
        EXPECT_EQ(cl.own_port, c.own_port);
        EXPECT_EQ(cl.addresses_from_args, c.from_args);
    }
}

// --help and --version answer on stdout; a word that starts with '-' and is not one of them is
// refused on stderr with status 2, wherever it stands; "--" only ends the options.
TEST(CommandLine, OptionsAnswerAndUnknownOnesAreRefused) {
    struct Case {
        std::vector<const char *> args;
        std::optional<int> status;
        const char *out;  // in stdout
        const char *err;  // in stderr
        const char *path;
    };
    const Case cases[] = {
        {{"--help"}, 0, "CONFIG BACKEND_IP BACKEND_PORT OWN_IP OWN_PORT", "", ""},
        {{"-h"}, 0, "Usage: emu_service", "", ""},
        {{"a.json", "--help"}, 0, "Usage: emu_service", "", ""},
        {{"--version"}, 0, "emu_service", "", ""},
        {{"--verbose"}, 2, "", "--verbose", ""},
        {{"-v", "a.json"}, 2, "", "-v", ""},
        {{"a.json", "127.0.0.9", "7000", "127.0.0.8", "7001", "--extra"}, 2, "", "--extra", ""},
        {{"a.json", "127.0.0.9", "-1", "127.0.0.8", "7001"}, 2, "", "\"-1\"", ""},
        {{"-"}, 2, "", "\"-\"", ""},
        {{"--", "-a.json"}, 2, "", "-a.json", ""},
        {{"--", "a.json"}, std::nullopt, "", "", "a.json"},
    };
    for (const Case &c : cases) {
        const auto argv = with_program(c.args);
        SCOPED_TRACE(c.args[0]);
        ecpri_test::OutputCapture out(1);
        ecpri_test::OutputCapture err(2);
        emu::CommandLine cl;
        const auto status = emu::read_command_line(static_cast<int>(argv.size()), argv.data(), cl);
        const std::string printed = out.take();
        const std::string errors = err.take();
        EXPECT_EQ(status, c.status);
        EXPECT_NE(printed.find(c.out), std::string::npos) << printed;
        EXPECT_NE(errors.find(c.err), std::string::npos) << errors;
        if (status == 2) {
            EXPECT_EQ(printed, "");
            EXPECT_NE(errors.find("Usage: emu_service"), std::string::npos) << errors;
        } else {
            EXPECT_EQ(errors, "");
        }
        if (!status) {
            EXPECT_EQ(cl.conf_path, c.path);
        }
    }
}

}  // namespace
