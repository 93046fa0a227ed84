#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "eventually.h"

extern char **environ;

namespace ecpri_test {

namespace {

// NULL-terminated pointers into `texts`.
std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> p;
    for (auto &t : texts) {
        p.push_back(t.data());
    }
    p.push_back(nullptr);
    return p;
}

pid_t spawn(const std::string &path, const std::vector<std::string> &args,
            const std::vector<std::string> &env, const posix_spawn_file_actions_t *actions) {
    std::vector<std::string> argv_texts{path};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts;
    for (char **e = environ; *e != nullptr; ++e) {
        env_texts.emplace_back(*e);
    }
    for (const std::string &change : env) {
        const std::string name = change.substr(0, change.find('=')) + "=";
        std::erase_if(env_texts, [&](const std::string &e) { return e.starts_with(name); });
        if (change.find('=') != std::string::npos) {
            env_texts.push_back(change);
        }
    }
    std::vector<char *> argv = pointers(argv_texts);
    std::vector<char *> envp = pointers(env_texts);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) {
        return -1;
    }
    return pid;
}

// A scratch file for one output stream of a child, removed when done.
class ScratchFile {
  public:
    ScratchFile() {
        char path[] = "/tmp/program_output_XXXXXX";
        fd_ = mkstemp(path);
        path_ = path;
    }
    ~ScratchFile() {
        if (fd_ >= 0) {
            close(fd_);
            unlink(path_.c_str());
        }
    }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    int fd() const { return fd_; }
    std::string contents() const {
        std::string text;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(fd_, buf, sizeof(buf), at)) > 0; at += n) {
            text.append(buf, static_cast<size_t>(n));
        }
        return text;
    }

  private:
    int fd_;
    std::string path_;
};

}  // namespace

pid_t spawn_program(const std::string &path, const std::vector<std::string> &args) {
    return spawn(path, args, {}, nullptr);
}

ProgramRun run_program(const std::string &path, const std::vector<std::string> &args,
                       const std::vector<std::string> &env, std::chrono::milliseconds timeout) {
    ScratchFile out, err;
    ProgramRun run;
    if (out.fd() < 0 || err.fd() < 0) {
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.fd(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fd(), STDERR_FILENO);
    const pid_t pid = spawn(path, args, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) {
        run.status = wait_exit(pid, timeout);
    }
    run.out = out.contents();
    run.err = err.contents();
    return run;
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
