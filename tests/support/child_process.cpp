/*
 * Starts a program with posix_spawn and collects its exit status by polling, so a child that hangs
 * costs a test only a bounded wait. The pid from the first call goes to the second, which reaps
 * the child.
 */
#include "child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "eventually.h"

extern char **environ;

namespace ecpri_test {

pid_t spawn_program(const std::string &path, const std::vector<std::string> &args) {
    // argv needs writable char pointers, so it points into local copies that live until
    // posix_spawn returns.
    std::vector<std::string> copy = args;
    std::string program = path;
    std::vector<char *> argv{program.data()};
    for (auto &a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

int wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    int status = 0;
    const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait ends and leaves no zombie.
        waitpid(pid, &status, 0);
        return -1;
    }
    // A child ended by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ecpri_test
