// sdr_host_standin as a host runs it: it finds libsdrtarvo through the loader or takes its
// path, and its exit status says whether the session went through. The SDR calls start the
// driver on the build's fixed addresses, so the test moves into a network namespace of its own
// (root), where the simulated board of each case answers and the program runs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_sim.h"
#include "built_library.h"
#include "child_process.h"
#include "network_namespace.h"
#include "sdr_calls.h"

namespace {

using namespace std::chrono_literals;

const std::string kProgram = std::string(PROGRAM_DIR) + "/sdr_host_standin";

// The board of a case: none, or one whose RX source follows the host's radio commands at
// `rx_frames_per_second` (0: it does not stream at all).
struct BoardSpec {
    bool present;
    double rx_frames_per_second;
};

std::unique_ptr<boardsim::Board> start_board(const BoardSpec &spec) {
    if (!spec.present) {
        return nullptr;
    }
    boardsim::BoardConfig c;
    c.host_addr = ECPRI_HOST_ADDR;
    c.board_addr = ECPRI_BOARD_ADDR;
    auto board = std::make_unique<boardsim::Board>(c);
    if (spec.rx_frames_per_second > 0) {
        boardsim::RxSourceConfig rx;
        rx.frames_per_second = spec.rx_frames_per_second;
        board->rx_source(0).follow_radio_commands(true, rx);
    }
    return board;
}

std::string library_dir() {
    const std::string path = sdrhost::built_library_path();
    return path.substr(0, path.rfind('/'));
}

// True when the loader finds the library without help (an installed copy).
bool installed_copy() {
    for (const char *name : sdrhost::kLibraryNames) {
        if (void *h = dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
            dlclose(h);
            return true;
        }
    }
    return false;
}

struct Case {
    const char *name;
    BoardSpec board;
    std::vector<std::string> args;  // besides a short stream
    std::vector<std::string> env;   // changes of the environment
    int status;
    const char *out;  // in stdout ("" for none)
    const char *err;  // in stderr ("" for none)
};

// A rate any machine keeps, so that only the cases meant to fall behind do.
constexpr double kRate = 3.072e6;
constexpr int kTriesToGoThrough = 3;

TEST(SdrHostStandin, ExitStatusTellsWhetherTheSessionWentThrough) {
    ASSERT_EQ(sdrhost::enter_own_network_namespace(), "");
    const std::string lib = sdrhost::built_library_path();
    const std::string by_loader = "LD_LIBRARY_PATH=" + library_dir();
    const Case cases[] = {
        {"library found by the loader", {true, kRate}, {}, {by_loader}, 0, "session complete", ""},
        {"library given by path", {true, kRate}, {"--library", lib}, {}, 0, "session complete", ""},
        {"no library at the path",
         {false, 0},
         {"--library", "/nonexistent/libsdrtarvo.so"},
         {},
         1,
         "",
         "dlopen /nonexistent/libsdrtarvo.so"},
        {"no board: the start parameters fail",
         {false, 0},
         {"--library", lib},
         {},
         1,
         "session failed at msdr_set_default_start_params",
         "did not go through: failed at msdr_set_default_start_params"},
        {"a board that sends no samples: short reads",
         {true, 0},
         {"--library", lib},
         {},
         1,
         "session ran, but read: ",
         "did not go through: read: "},
        {"a board that sends a tenth of the rate: the reads fall behind",
         {true, kRate / 10},
         {"--library", lib},
         {},
         1,
         "session ran, but read: ",
         "did not go through: read: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--seconds", "1", "--rate", std::to_string(int(kRate))});
        // A session that should go through can still fall behind, or meet a time-out, on a
        // machine loaded with other tests (a sanitizer build most of all): it gets a few tries.
        const int tries = c.status == 0 ? kTriesToGoThrough : 1;
        ecpri_test::ProgramRun r;
        for (int t = 0; t < tries && (t == 0 || r.status != 0); ++t) {
            const auto board = start_board(c.board);
            r = ecpri_test::run_program(kProgram, args, c.env, 30s);
        }
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err.find("sdr_host_standin:"), std::string::npos) << r.err;
        }
    }
}

TEST(SdrHostStandin, WithoutPathOrLoaderSearchTheLibraryIsNotFound) {
    if (installed_copy()) {
        GTEST_SKIP() << "an installed libsdrtarvo is on the loader's path";
    }
    // Nothing starts: the program ends before it opens a socket.
    const auto r = ecpri_test::run_program(kProgram, {}, {"LD_LIBRARY_PATH"});
    EXPECT_EQ(r.status, 1);
    for (const char *name : sdrhost::kLibraryNames) {
        EXPECT_NE(r.err.find(std::string("dlopen ") + name + ":"), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out, "");
}

}  // namespace
