// The demos as their users run them: rru_demo tells its story on stdout while the driver's
// console lines go to its log, whose path and line count it reports; without root it skips the
// step that needs a network namespace and says so, and rru_site_demo explains why it cannot
// run instead of aborting. Each run happens in a network namespace of the test's own, since
// the demo uses the build's fixed addresses.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "network_namespace.h"

namespace {

using namespace std::chrono_literals;

const std::string kDemo = std::string(PROGRAM_DIR) + "/rru_demo";
const std::string kSiteDemo = std::string(PROGRAM_DIR) + "/rru_site_demo";
const std::string kSetpriv = "/usr/bin/setpriv";
const std::vector<std::string> kAsNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};

// A scratch folder anyone may write, removed with its files.
class ScratchDir {
  public:
    ScratchDir() {
        char tmpl[] = "/tmp/programs_test_XXXXXX";
        path_ = mkdtemp(tmpl);
        chmod(path_.c_str(), 0777);
    }
    ~ScratchDir() {
        const std::string command = "rm -rf '" + path_ + "'";
        if (system(command.c_str()) != 0) {
            ADD_FAILURE() << "cannot remove " << path_;
        }
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::vector<std::string> lines_of(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Runs `program` as the unprivileged user nobody.
ecpri_test::ProgramRun run_as_nobody(const std::string &program,
                                     const std::vector<std::string> &args) {
    std::vector<std::string> all = kAsNobody;
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return ecpri_test::run_program(kSetpriv, all, {}, 60s);
}

class DemoProgram : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(sdrhost::enter_own_network_namespace(), ""); }
};

TEST_F(DemoProgram, NarrativeOnStdoutDriverLinesInTheLog) {
    ScratchDir dir;
    const std::string log = dir.file("console.log");
    const auto r = ecpri_test::run_program(kDemo, {"--log", log}, {}, 60s);
    // Streaming is the last radio step. Whether it keeps its rate without losing a datagram
    // depends on the machine (a sanitizer build, a loaded machine): a step that fails there
    // is reported in the narrative and ends the demo with 1; every other step must succeed.
    const bool streamed = r.out.find("== stream IQ both ways failed\n") == std::string::npos;
    ASSERT_EQ(r.status, streamed ? 0 : 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("== stream IQ both ways"), std::string::npos) << r.out;
    // The session's calls went through (how well it kept the rate depends on the machine).
    EXPECT_NE(r.out.find("\nsession "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("session failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(streamed ? "== demo done\n" : "== demo stopped\n"), std::string::npos)
        << r.out;
    // The driver's own console lines: its queue set-up and its slow-step reports.
    for (const char *driver_text : {"create queue:", "longtime", "ecpri_board_init_and_run"}) {
        EXPECT_EQ(r.out.find(driver_text), std::string::npos) << driver_text;
    }
    const std::vector<std::string> logged = lines_of(log);
    bool queues = false;
    for (const std::string &line : logged) {
        queues = queues || line.find("create queue:") != std::string::npos;
    }
    EXPECT_TRUE(queues);
    const std::string summary =
        "== driver console: " + std::to_string(logged.size()) + " lines in " + log + "\n";
    EXPECT_NE(r.out.find(summary), std::string::npos) << summary << r.out;
    EXPECT_NE(r.out.find("slow-step reports"), std::string::npos) << r.out;
}

TEST_F(DemoProgram, WithoutRootTheyExplainWhatTheyCannotDo) {
    if (access(kSetpriv.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "no " << kSetpriv;
    }
    if (run_as_nobody("/bin/test", {"-x", kDemo}).status != 0) {
        GTEST_SKIP() << "the build folder is closed to other users";
    }
    ScratchDir dir;
    const auto demo = run_as_nobody(kDemo, {"--log", dir.file("console.log")});
    EXPECT_NE(demo.out.find("skipped: the session needs a network namespace of its own"),
              std::string::npos)
        << demo.out;
    // The skipped step fails nothing: the demo is done unless a step of the driver failed
    // (streaming on a loaded machine may lose datagrams), and its status says which.
    EXPECT_EQ(demo.out.find("through libsdrtarvo failed"), std::string::npos) << demo.out;
    const bool done = demo.out.find("== demo done, 1 step(s) skipped\n") != std::string::npos;
    bool driver_step_failed = false;
    std::istringstream lines(demo.out);
    for (std::string line; std::getline(lines, line);) {
        driver_step_failed =
            driver_step_failed || (line.starts_with("== ") && line.ends_with(" failed"));
    }
    EXPECT_TRUE(done || driver_step_failed) << demo.out;
    EXPECT_EQ(demo.status, done ? 0 : 1) << demo.out << demo.err;

    const auto site = run_as_nobody(kSiteDemo, {});
    EXPECT_EQ(site.status, 1);
    EXPECT_NE(site.err.find("rru_site_demo:"), std::string::npos) << site.err;
    EXPECT_NE(site.err.find("needs root"), std::string::npos) << site.err;
}

// A log that cannot be written is refused before anything starts.
TEST_F(DemoProgram, UnwritableLogIsRefused) {
    const auto r = ecpri_test::run_program(kDemo, {"--log", "/nonexistent/console.log"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open the console log /nonexistent/console.log"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
