// A program run as a child process by a test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace ecpri_test {

// Starts `path` with the arguments; -1 when it cannot be started.
pid_t spawn_program(const std::string &path, const std::vector<std::string> &args);

// Exit status of the child (128 + signal when a signal ended it), or -1 when it has not ended
// within the (generous) timeout; it is then killed.
int wait_exit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// A finished run of a program: its exit status as wait_exit gives it, and what it printed.
struct ProgramRun {
    int status = -1;
    std::string out;  // stdout
    std::string err;  // stderr
};

// Runs `path` with the arguments until it ends or `timeout` passes. Its environment is this
// process's, changed by `env`: "NAME=value" sets a variable, a bare "NAME" removes it.
ProgramRun run_program(const std::string &path, const std::vector<std::string> &args,
                       const std::vector<std::string> &env = {},
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

}  // namespace ecpri_test
