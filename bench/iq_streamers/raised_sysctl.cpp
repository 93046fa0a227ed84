#include "raised_sysctl.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace iqbench {

namespace {

// What the signal handler puts back: paths and texts formatted beforehand, so that it only
// calls open, write and close.
struct Restore {
    char path[128];
    char text[32];
    volatile sig_atomic_t armed;
};

constexpr int kSlots = 8;
Restore restores[kSlots];
struct sigaction previous_int, previous_term;
int armed_count = 0;

bool write_text(const char *path, const char *text) {
    const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t len = static_cast<ssize_t>(strlen(text));
    const bool ok = write(fd, text, static_cast<size_t>(len)) == len;
    return close(fd) == 0 && ok;
}

void restore_all_and_end(int sig) {
    for (Restore &r : restores) {
        if (r.armed) {
            write_text(r.path, r.text);
            r.armed = 0;
        }
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_handler() {
    struct sigaction sa {};
    sa.sa_handler = restore_all_and_end;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &previous_int);
    sigaction(SIGTERM, &sa, &previous_term);
}

void remove_handler() {
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
}

int arm(const std::string &path, long value) {
    for (int k = 0; k < kSlots; ++k) {
        Restore &r = restores[k];
        if (!r.armed && path.size() < sizeof(r.path)) {
            snprintf(r.path, sizeof(r.path), "%s", path.c_str());
            snprintf(r.text, sizeof(r.text), "%ld\n", value);
            if (armed_count++ == 0) {
                install_handler();
            }
            r.armed = 1;
            return k;
        }
    }
    return -1;
}

void disarm(int slot) {
    restores[slot].armed = 0;
    if (--armed_count == 0) {
        remove_handler();
    }
}

}  // namespace

long read_sysctl(const std::string &path) {
    std::ifstream f(path);
    long v = -1;
    return f >> v ? v : -1;
}

RaisedSysctl::RaisedSysctl(const std::string &path, long wanted)
    : path_(path), before_(read_sysctl(path)) {
    if (before_ < 0 || before_ >= wanted || access(path.c_str(), W_OK) != 0) {
        return;
    }
    // Armed before the change, so that a signal in between finds the value to put back.
    slot_ = arm(path, before_);
    if (slot_ < 0) {
        return;
    }
    if (!write_text(path.c_str(), (std::to_string(wanted) + "\n").c_str())) {
        disarm(slot_);
        slot_ = -1;
    }
}

RaisedSysctl::~RaisedSysctl() {
    if (slot_ >= 0) {
        write_text(restores[slot_].path, restores[slot_].text);
        disarm(slot_);
    }
}

}  // namespace iqbench
