// The programs' shared command line: which texts count as numbers of an option's kind and
// range, and how the outcome of a parse reaches the program (status and stream).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ecpri_version.h"
#include "program_cli.h"
#include "stdout_capture.h"

namespace {

TEST(ProgramCli, NumbersAreTakenOnlyWholeAndInRange) {
    struct Case {
        const char *text;
        std::optional<int> as_int;        // within -5..100
        std::optional<unsigned> as_uint;  // within 0..100
        std::optional<double> as_double;  // within 0..100
    };
    const Case cases[] = {
        {"42", 42, 42u, 42.0},
        {"0x10", 16, 16u, 16.0},
        {"-5", -5, std::nullopt, std::nullopt},
        {"101", std::nullopt, std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt, 1.5},
        {"1e2", std::nullopt, std::nullopt, 100.0},
        {"12abc", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(program_cli::number_in<int>(c.text, -5, 100), c.as_int);
        EXPECT_EQ(program_cli::number_in<unsigned>(c.text, 0, 100), c.as_uint);
        EXPECT_EQ(program_cli::number_in<double>(c.text, 0, 100), c.as_double);
    }
}

struct Outcome {
    std::optional<int> status;
    std::string out, err;
    int value;
};

Outcome parse(const std::vector<const char *> &args) {
    program_cli::App app("tool", "A tool.");
    int value = 7;
    program_cli::add_number(app, "--value", value, 1, 10, "a number");
    program_cli::add_parsed_option(
        app, "--pair",
        [](const std::string &v) {
            if (v.find(':') == std::string::npos) {
                throw std::invalid_argument("\"" + v + "\" is not A:B");
            }
        },
        "two parts");
    std::vector<const char *> argv{"tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ecpri_test::OutputCapture out(1), err(2);
    Outcome o;
    o.status = app.parse_command_line(static_cast<int>(argv.size()), argv.data());
    o.out = out.take();
    o.err = err.take();
    o.value = value;
    return o;
}

TEST(ProgramCli, OutcomesReachTheirStreams) {
    struct Case {
        std::vector<const char *> args;
        std::optional<int> status;
        const char *out;  // the start of stdout ("" for none)
        const char *err;  // in stderr ("" for none)
        int value;
    };
    const Case cases[] = {
        {{}, std::nullopt, "", "", 7},
        {{"--value", "3"}, std::nullopt, "", "", 3},
        {{"--value", "3", "--value", "4"}, std::nullopt, "", "", 4},  // the last one counts
        {{"--help"}, 0, "Usage: tool [OPTIONS]\n\nA tool.\n", "", 7},
        {{"--version"}, 0, "tool " ECPRI_VERSION_STRING "\n", "", 7},
        {{"--value", "11"}, 2, "", "tool: --value: \"11\" is not a whole number in 1..10\n", 7},
        {{"--value"}, 2, "", "tool: --value", 7},
        {{"--pair", "x"}, 2, "", "tool: --pair: \"x\" is not A:B\n", 7},
        {{"--other"}, 2, "", "Usage: tool [OPTIONS]\nRun 'tool --help' for more information.\n", 7},
        {{"stray"}, 2, "", "stray", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const Outcome o = parse(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out.rfind(c.out, 0), 0u) << o.out;
        if (*c.out == '\0') {
            EXPECT_EQ(o.out, "");
        }
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
        if (*c.err == '\0') {
            EXPECT_EQ(o.err, "");
        }
        EXPECT_EQ(o.value, c.value);
    }
}

}  // namespace
