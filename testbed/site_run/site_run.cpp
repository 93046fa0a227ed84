// The whole site on loopback for one test case.
#include "site_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <thread>

extern char **environ;

namespace siterun {

namespace {

using namespace std::chrono_literals;

// Reads errno, so it must be called straight after the call that failed.
void fail(const char *what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Closes the descriptor on every way out, including when fail() throws.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

sockaddr_in address(const char *ip, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, ip, &sa.sin_addr);
    return sa;
}

}  // namespace

// Must run before the sockets and threads of the test are created: unshare() moves only the
// calling thread, and what it creates later follows. It needs the privilege to create namespaces.
void enter_network_namespace() {
    if (unshare(CLONE_NEWNET) != 0) {
        fail("unshare(CLONE_NEWNET)");
    }
    Fd s(socket(AF_INET, SOCK_DGRAM, 0));
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // A new namespace has its loopback down. The flags are read first so that setting IFF_UP keeps
    // the others.
    if (ioctl(s.fd, SIOCGIFFLAGS, &ifr) != 0) {
        fail("SIOCGIFFLAGS lo");
    }
    ifr.ifr_flags |= IFF_UP;
    if (ioctl(s.fd, SIOCSIFFLAGS, &ifr) != 0) {
        fail("SIOCSIFFLAGS lo");
    }
}

// The predicate runs at least once, even with a zero timeout. The time is tested only between
// calls, so a slow predicate can overrun it.
bool poll_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
}

// Leaves the base file alone and writes the edited copy to a new temporary file. Whoever gets the
// path has to remove it; a path given to SiteRun::start() is removed by the destructor.
std::string config_file(const std::string &base,
                        const std::function<void(json_object *root)> &edit) {
    json_object *root = json_object_from_file(base.c_str());
    if (root == nullptr) {
        throw std::runtime_error("cannot read " + base);
    }
    edit(root);
    char path[] = "/tmp/site_e2e_conf_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        fail("mkstemp");
    }
    // The text belongs to root, so it is copied before root is released.
    const std::string text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PRETTY);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        fail("write");
    }
    close(fd);
    json_object_put(root);
    return path;
}

// Changes an entry inside an object that exists; if the key is missing, nothing happens. The new
// value then belongs to the object.
void set_key(json_object *root, const char *key, const char *sub, int value) {
    json_object *obj = nullptr;
    if (json_object_object_get_ex(root, key, &obj)) {
        json_object_object_add(obj, sub, json_object_new_int(value));
    }
}

void set_key(json_object *root, const char *key, const char *sub, const char *value) {
    json_object *obj = nullptr;
    if (json_object_object_get_ex(root, key, &obj)) {
        json_object_object_add(obj, sub, json_object_new_string(value));
    }
}

void all_channels_off(json_object *root) {
    json_object_object_foreach(root, key, val) {
        // Only the objects inside root are changed, not root's own entries, so the iteration stays
        // valid.
        if (std::strncmp(key, "Sensor_", 7) == 0) {
            json_object_object_add(val, "State", json_object_new_string("OFF"));
        }
    }
}

SiteRun::SiteRun(SiteOptions options) {
    // Comes first, so that the backend's socket and the daemon started later share the new
    // loopback.
    enter_network_namespace();
    mcu_ = std::make_unique<sitesim::SiteMcu>();
    if (options.board) {
        board_ = std::make_unique<boardsim::Board>(boardsim::BoardConfig{});
        uart_ = std::make_unique<boardsim::UartCore>(board_->bus());
        mcu_->attach(*uart_);
    }
    mcu_->set_firmware(options.firmware);
    // Bound before start() can launch the daemon, so the greeting finds a listener.
    backend_ = std::make_unique<sitesim::TestBackend>(kBackendIp, kBackendPort);
    backend_->set_daemon(kDaemonIp, kBackendPort);
}

void SiteRun::restart_board() {
    if (!board_) {
        return;
    }
    mcu_->detach();
    uart_.reset();
    board_.reset();
    board_ = std::make_unique<boardsim::Board>(boardsim::BoardConfig{});
    uart_ = std::make_unique<boardsim::UartCore>(board_->bus());
    mcu_->attach(*uart_);
}

SiteRun::~SiteRun() {
    // Once wait_exit() has collected the status, the pid may belong to another process and must
    // not be killed.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (const std::string &path : {out_path_, config_path_}) {
        if (!path.empty()) {
            unlink(path.c_str());
        }
    }
    backend_.reset();
    // The UART's line thread may still be handing the microcontroller a byte: it ends with the
    // UART, before the model goes.
    mcu_->detach();
    uart_.reset();
    mcu_.reset();
}

bool SiteRun::start(const std::string &program, const std::string &config) {
    config_path_ = config;
    char path[] = "/tmp/site_e2e_out_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        fail("mkstemp");
    }
    out_path_ = path;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    // The daemon runs as the first process of its own pid namespace with its own /proc. It dies
    // with unshare, so killing pid_, which is unshare's, is enough.
    const char *argv[] = {
        "unshare",       "--pid",        "--fork", "--mount-proc", "--kill-child=SIGKILL",
        program.c_str(), config.c_str(), nullptr};
    const int rc =
        posix_spawnp(&pid_, "unshare", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    // posix_spawnp() returns the error instead of setting errno. The pid of -1 keeps the
    // destructor from killing anything.
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    // If the handshake gets no answer within its 10 s, the output is not waited for.
    return answer_handshake() && wait_output("start EMU");
}

// The radio application's request: first byte 100, answered with the 64-byte buffer.
bool SiteRun::answer_handshake() {
    Fd s(socket(AF_INET, SOCK_DGRAM, 0));
    timeval tv{0, 200'000};
    // The daemon may not be listening yet, so each round sends again and waits at most 200 ms for
    // the echo.
    setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const sockaddr_in to = address("127.10.10.10", 1234);
    uint8_t request[64] = {100, 'R', 'R', 'U'};
    return poll_until(
        [&] {
            sendto(s.fd, request, sizeof(request), 0, reinterpret_cast<const sockaddr *>(&to),
                   sizeof(to));
            uint8_t echo[128];
            const ssize_t n = recv(s.fd, echo, sizeof(echo), 0);
            // Only the length and the first four bytes are compared.
            return n == 64 && std::memcmp(echo, request, 4) == 0;
        },
        10s);
}

// An exit code of 3 gives 3, an end by signal 9 gives -9, and a timeout gives no value. The status
// can be collected only once, so it is kept in status_ for later calls.
std::optional<int> SiteRun::wait_exit(std::chrono::milliseconds timeout) {
    poll_until(
        [&] {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
            }
            return status_.has_value();
        },
        timeout);
    return status_;
}

// Takes the first child of unshare from /proc. The number is the one seen from outside the
// daemon's pid namespace; -1 means that there is no child to read.
pid_t SiteRun::daemon_pid() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                     "/children");
    pid_t child = -1;
    in >> child;
    return in ? child : -1;
}

std::string SiteRun::output() const {
    std::ifstream in(out_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool SiteRun::wait_output(const std::string &text, std::chrono::milliseconds timeout) const {
    // Searches the output from its beginning, so text printed before the call counts too.
    return poll_until([&] { return output().find(text) != std::string::npos; }, timeout);
}

std::vector<sitesim::BackendReport> of(const std::vector<sitesim::BackendReport> &reports, int id,
                                       int type) {
    std::vector<sitesim::BackendReport> out;
    for (const auto &r : reports) {
        if (r.id == id && r.type == type) {
            out.push_back(r);
        }
    }
    return out;
}

// Keeps the log's order: writing 3 to register 31 and then 1 to register 30 gives {31, 3}, {30,
// 1}.
std::vector<std::pair<int, int>> writes(const std::vector<sitesim::McuRequest> &log) {
    std::vector<std::pair<int, int>> out;
    for (const auto &r : log) {
        if (r.function == 0x06) {
            out.push_back({r.addr, r.value});
        }
    }
    return out;
}

int reads_of(const std::vector<sitesim::McuRequest> &log, int reg) {
    int n = 0;
    for (const auto &r : log) {
        // Counts reads that start at reg; a block read from 100 that covers 105 does not count for
        // 105.
        n += r.function == 0x03 && r.addr == reg;
    }
    return n;
}

}  // namespace siterun
