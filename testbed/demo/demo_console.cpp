#include "demo_console.h"

#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace demo {

namespace {

FILE *terminal = nullptr;
std::string log_path;

// The driver's reports of a slow step, by the words that open them.
const struct {
    const char *kind;
    const char *text;
} kSlowSteps[] = {
    {"recvmmsg", "recvmmsg longtime"},
    {"recvfrom", "recvfrom longtime"},
    {"poll", "poll longtime"},
    {"queue move", "queue longtime"},
};

std::string absolute(const std::string &path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

}  // namespace

std::string divert_console(const std::string &path) {
    const int log = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) {
        return "cannot open the console log " + path + ": " + strerror(errno);
    }
    fflush(stdout);
    fflush(stderr);
    const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    FILE *narrative_stream = saved >= 0 ? fdopen(saved, "w") : nullptr;
    if (narrative_stream == nullptr) {
        const std::string why = strerror(errno);
        if (saved >= 0) {
            close(saved);
        }
        close(log);
        return "cannot keep the terminal for the narrative: " + why;
    }
    setvbuf(narrative_stream, nullptr, _IOLBF, 0);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    close(log);
    // Line by line, so that the log keeps stdout's and stderr's lines in the order printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    terminal = narrative_stream;
    log_path = absolute(path);
    return {};
}

void say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(narrative(), format, args);
    va_end(args);
}

FILE *narrative() {
    return terminal != nullptr ? terminal : stdout;
}

void report_console_log() {
    if (terminal == nullptr) {
        return;
    }
    fflush(stdout);
    fflush(stderr);
    std::ifstream in(log_path);
    unsigned long lines = 0;
    unsigned long slow[std::size(kSlowSteps)] = {};
    for (std::string line; std::getline(in, line);) {
        ++lines;
        for (size_t k = 0; k < std::size(kSlowSteps); ++k) {
            slow[k] += line.find(kSlowSteps[k].text) != std::string::npos ? 1 : 0;
        }
    }
    say("== driver console: %lu lines in %s\n", lines, log_path.c_str());
    unsigned long all_slow = 0;
    std::string kinds;
    for (size_t k = 0; k < std::size(kSlowSteps); ++k) {
        all_slow += slow[k];
        if (slow[k] > 0) {
            kinds +=
                (kinds.empty() ? "" : ", ") + std::to_string(slow[k]) + " " + kSlowSteps[k].kind;
        }
    }
    say("   of them %lu slow-step reports%s%s%s\n", all_slow, kinds.empty() ? "" : " (",
        kinds.c_str(), kinds.empty() ? "" : ")");
}

}  // namespace demo
