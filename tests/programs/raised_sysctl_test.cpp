// The host-wide setting a benchmark raises for its run (iq_streamers_bench: net.core.rmem_max
// and wmem_max) comes back to its earlier value when the run ends, and when SIGINT or SIGTERM
// ends it. Scratch files stand in for the /proc/sys entries: the test changes nothing of the
// host.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "raised_sysctl.h"

namespace {

class ScratchSetting {
  public:
    explicit ScratchSetting(long value) {
        char tmpl[] = "/tmp/raised_sysctl_XXXXXX";
        const int fd = mkstemp(tmpl);
        close(fd);
        path_ = tmpl;
        std::ofstream(path_) << value << "\n";
    }
    ~ScratchSetting() { unlink(path_.c_str()); }
    const std::string &path() const { return path_; }
    long value() const { return iqbench::read_sysctl(path_); }

  private:
    std::string path_;
};

TEST(RaisedSysctl, RaisesOnlyALowerValueAndPutsItBack) {
    struct Case {
        long before;
        long wanted;
        bool raised;
    };
    for (const Case c : {Case{100, 200, true}, Case{300, 200, false}, Case{200, 200, false}}) {
        SCOPED_TRACE(c.before);
        ScratchSetting s(c.before);
        {
            iqbench::RaisedSysctl raise(s.path(), c.wanted);
            EXPECT_EQ(raise.raised(), c.raised);
            EXPECT_EQ(raise.before(), c.before);
            EXPECT_EQ(s.value(), c.raised ? c.wanted : c.before);
        }
        EXPECT_EQ(s.value(), c.before);
    }
    iqbench::RaisedSysctl absent("/nonexistent/rmem_max", 200);
    EXPECT_FALSE(absent.raised());
    EXPECT_EQ(absent.before(), -1);
}

// A child raises two settings, and the signal ends it while they are raised.
TEST(RaisedSysctl, SigintAndSigtermPutEverySettingBack) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        ScratchSetting rmem(100), wmem(110);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            iqbench::RaisedSysctl a(rmem.path(), 200);
            iqbench::RaisedSysctl b(wmem.path(), 210);
            const char raised = a.raised() && b.raised() ? 'y' : 'n';
            (void)!write(ready[1], &raised, 1);
            for (;;) {
                pause();
            }
        }
        close(ready[1]);
        char raised = 0;
        ASSERT_EQ(read(ready[0], &raised, 1), 1);
        close(ready[0]);
        EXPECT_EQ(raised, 'y');
        EXPECT_EQ(rmem.value(), 200);
        EXPECT_EQ(wmem.value(), 210);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(rmem.value(), 100);
        EXPECT_EQ(wmem.value(), 110);
    }
}

}  // namespace
