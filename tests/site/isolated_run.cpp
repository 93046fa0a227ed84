/*
 * Forks twice to give a body fresh namespaces: the first child creates them with unshare, and its
 * own child becomes the first process inside and calls the body. Their output goes into one pipe,
 * which the caller reads until end of file or the deadline. The body's result travels back through
 * two exit codes, so only its low eight bits arrive. Callers ask can_isolate first, since unshare
 * needs the privilege.
 */
#include "isolated_run.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace site_test {

namespace {

void loopback_up() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ioctl(s, SIOCGIFFLAGS, &ifr);
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ioctl(s, SIOCSIFFLAGS, &ifr);
    close(s);
}

// The namespace's first process: its own /proc and loopback, then the body.
[[noreturn]] void namespace_init(const std::function<int()> &body) {
    // Dies with namespace_parent; as this is process 1 of its PID namespace, the kernel then kills
    // the others in it too.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Private propagation comes first, or the new /proc could spread to the outer mount namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", 0, nullptr) != 0) {
        perror("namespace /proc");
        _exit(120);
    }
    loopback_up();
    const int rc = body();
    fflush(stdout);
    fflush(stderr);
    _exit(rc);
}

[[noreturn]] void namespace_parent(const std::function<int()> &body, int out_fd) {
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    close(out_fd);
    // CLONE_NEWPID takes effect only for children created afterwards, hence the fork below.
    if (unshare(CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWNS) != 0) {
        perror("unshare");
        _exit(121);
    }
    const pid_t init = fork();
    if (init == 0) {
        namespace_init(body);
    }
    int status = 0;
    waitpid(init, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

bool can_isolate(std::string *why) {
    if (geteuid() != 0) {
        *why = "needs root for its own network and PID namespace";
        return false;
    }
    return true;
}

IsolatedRun run_isolated(const std::function<int()> &body, std::chrono::seconds timeout) {
    // Text still buffered here would be copied by fork and printed a second time by the child.
    fflush(stdout);
    fflush(stderr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return {-1, "pipe failed"};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        namespace_parent(body, out[1]);
    }
    // With this write end open, read would never report end of file.
    close(out[1]);
    IsolatedRun run{-1, {}};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Recomputed each round, so steady output cannot extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            close(out[0]);
            run.output += "\n[timed out]\n";
            return run;
        }
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        run.output.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace site_test
