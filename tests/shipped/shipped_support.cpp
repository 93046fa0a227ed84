#include "shipped_support.h"

#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "board_sim.h"
#include "child_process.h"
#include "eventually.h"
#include "process_counts.h"
#include "process_threads.h"
#include "udp_socket.h"

namespace shipped {

namespace {

struct CallThread {
    const std::function<void()> *call;
    std::atomic<bool> entered{false};
};

void *run_call(void *arg) {
    auto *c = static_cast<CallThread *>(arg);
    c->entered = true;
    (*c->call)();
    return nullptr;
}

int entries_of(const char *dir) {
    const int n = ecpri_test::listed_entries(dir);
    return n - (std::string(dir) == "/proc/self/fd" ? 1 : 0);  // the directory's own
}

// Something holds the port: a socket bound without port reuse does not get it.
bool port_taken(const char *addr, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = boardsim::make_addr(addr, port);
    const bool taken = bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) != 0;
    close(fd);
    return taken;
}

std::vector<std::string> board_arguments(const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"--host", ECPRI_HOST_ADDR, "--board", ECPRI_BOARD_ADDR};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace

CancelOutcome cancel_during(const std::function<void()> &call, std::chrono::milliseconds settle) {
    CallThread c{&call};
    pthread_t t;
    if (pthread_create(&t, nullptr, run_call, &c) != 0) {
        return {};
    }
    // Waits for the thread to reach the call, so that `settle` is counted from there and not from
    // pthread_create.
    ecpri_test::eventually([&] { return c.entered.load(); });
    std::this_thread::sleep_for(settle);
    pthread_cancel(t);
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    void *result = nullptr;
    if (pthread_timedjoin_np(t, &result, &deadline) != 0) {
        pthread_detach(t);
        return {};
    }
    // run_call returns nullptr when the call comes back by itself, so PTHREAD_CANCELED marks a
    // thread that was cancelled before that.
    return {true, result == PTHREAD_CANCELED};
}

bool mutex_free(pthread_mutex_t &m) {
    if (pthread_mutex_trylock(&m) != 0) {
        return false;
    }
    pthread_mutex_unlock(&m);
    return true;
}

int open_descriptors() {
    return entries_of("/proc/self/fd");
}

int running_threads() {
    return ecpri_test::settled_thread_count();
}

size_t heap_in_use() {
    return ecpri_test::heap_in_use();
}

BoardProgram::BoardProgram(const std::vector<std::string> &extra_args)
    : pid_(ecpri_test::spawn_program(RRU_BOARDSIM_PATH, board_arguments(extra_args))) {}

BoardProgram::~BoardProgram() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        ecpri_test::wait_exit(pid_);
    }
}

bool BoardProgram::ready() const {
    return pid_ > 0 && ecpri_test::eventually(
                           [] { return port_taken(ECPRI_BOARD_ADDR, boardsim::kEtherbonePort); });
}

}  // namespace shipped
