// Every installed program, the demos and the benchmarks, run as their users run them: --help
// prints the usage on stdout (status 0), --version the program's name and the project's
// version (status 0); an unknown option, a bad number or a stray argument prints an error and
// the usage line on stderr (status 2). None of these runs does the program's work: each ends
// well within the wait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "ecpri_version.h"

namespace {

struct Program {
    const char *name;
    bool benchmark;
    bool optional;  // built only when its dependencies are found
    // Command lines it must refuse beside an unknown option: a bad number where it takes
    // numbers, a stray argument where it takes none.
    std::vector<std::vector<std::string>> refused;
};

const Program kPrograms[] = {
    // Installed programs. The daemon's words are positional and not checked (ports are taken
    // modulo 65536), but none of them starts with '-'.
    {"emu_service", false, false, {{"conf.json", "127.0.0.9", "-1", "127.0.0.8", "7001"}, {"-"}}},
    {"emu_service_linked", false, false, {{"-7"}}},
    {"rru_boardsim",
     false,
     false,
     {{"--rtc-port", "70000"}, {"--channels", "2x"}, {"--run-time", "nan"}, {"--fault", "rx-iq"}}},
    {"sdr_host_standin",
     false,
     false,
     {{"--rate", "abc"}, {"--rate", "-5"}, {"--seconds", "abc"}, {"--seconds", "0"}, {"extra"}}},
    // Demos.
    {"rru_demo", false, false, {{"extra"}, {"--log"}}},
    {"rru_site_demo", false, false, {{"extra"}}},
    // Benchmarks.
    {"rtc_etherbone_bench", true, false, {{"abc"}, {"0"}, {"10", "20"}}},
    {"conv_bench", true, true, {{"--benchmark_repetitions=abc"}}},
    {"boardsim_bench", true, false, {{"abc"}, {"1", "0"}, {"-1"}}},
    {"iq_streamers_bench",
     true,
     false,
     {{"--pairs", "x"}, {"--seconds", "inf"}, {"--cpus", "3-1"}}},
    {"spi_bench", true, false, {{"5e3"}, {"--bogus=1"}}},
    {"radio_bench", true, false, {{"--repeat", "0"}, {"--repeat", "many"}, {"3"}}},
    {"bringup_bench", true, false, {{"1.5"}}},
    {"uart_flash_bench", true, false, {{"99999999999"}, {"16k"}}},
    {"site_modbus_bench", true, false, {{"0x"}}},
    {"sdr_calls_bench", true, false, {{"--seconds", "-1"}, {"--seconds"}}},
    {"site_daemon_bench", true, false, {{"six"}}},
    {"site_soak", true, false, {{"--duration", "abc"}, {"--duration", "5"}, {"extra"}}},
};

void PrintTo(const Program &p, std::ostream *os) {
    *os << p.name;
}

std::string path_of(const Program &p) {
    return std::string(PROGRAM_DIR) + "/" + p.name;
}

std::string shown(const std::vector<std::string> &args) {
    std::string text;
    for (const auto &a : args) {
        text += " " + a;
    }
    return text;
}

class ProgramCommandLine : public ::testing::TestWithParam<Program> {
  protected:
    void SetUp() override {
        const Program &p = GetParam();
        if (p.benchmark && !BENCHMARKS_BUILT) {
            GTEST_SKIP() << "benchmarks not built";
        }
        if (access(path_of(p).c_str(), X_OK) != 0) {
            if (p.optional) {
                GTEST_SKIP() << p.name << " not built here";
            }
            FAIL() << path_of(p) << " missing";
        }
    }

    ecpri_test::ProgramRun run(const std::vector<std::string> &args) const {
        return ecpri_test::run_program(path_of(GetParam()), args);
    }
};

TEST_P(ProgramCommandLine, HelpGoesToStdout) {
    const auto r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(std::string("Usage: ") + GetParam().name), 0u) << r.out;
    EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_P(ProgramCommandLine, VersionNamesProgramAndRelease) {
    const auto r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(GetParam().name) + " " + ECPRI_VERSION_STRING + "\n");
    EXPECT_EQ(r.err, "");
}

TEST_P(ProgramCommandLine, BadCommandLinesAreRefusedOnStderr) {
    std::vector<std::vector<std::string>> lines = {{"--no-such-option"}, {"-Q"}};
    lines.insert(lines.end(), GetParam().refused.begin(), GetParam().refused.end());
    for (const auto &args : lines) {
        SCOPED_TRACE(shown(args));
        const auto r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(GetParam().name), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramCommandLine, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
