#include "test_backend.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace sitesim {

namespace {

bool is_greeting(const uint8_t *buf, ssize_t n) {
    static const char kText[] = "Hello Client";
    // The greeting is 100 bytes: 12 of text and 88 zeros. Testing the length first keeps memcmp()
    // inside the datagram.
    if (n != 100 || std::memcmp(buf, kText, 12) != 0) {
        return false;
    }
    for (ssize_t i = 12; i < n; ++i) {
        if (buf[i] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Room for bursts of reports from several threads.
constexpr int kBufferBytes = 4 << 20;

TestBackend::TestBackend(const std::string &ip, uint16_t port)
    : socket_(boardsim::make_addr(ip, port), kBufferBytes), fd_(socket_.fd()) {
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "test backend pipe");
    }
    // Started last, because run() polls both the pipe and the socket.
    thread_ = std::thread([this] { run(); });
}

TestBackend::~TestBackend() {
    const char c = 0;
    (void)!::write(stop_pipe_[1], &c, 1);
    // The thread must have left poll() before the pipe is closed.
    thread_.join();
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

void TestBackend::set_daemon(const std::string &ip, uint16_t port) {
    std::lock_guard lock(mu_);
    daemon_ = boardsim::make_addr(ip, port);
}

void TestBackend::set_pace(std::chrono::milliseconds pace) {
    std::lock_guard lock(mu_);
    pace_ = pace;
}

// Bytes 4 to 6 hold the value, high byte first: FF FF 9C is -100. A last byte of 0xD4 gives type 0
// and id 53.
BackendReport TestBackend::decode(const std::array<uint8_t, 8> &bytes) {
    BackendReport r{};
    r.bytes = bytes;
    r.type = bytes[7] & 0x3;
    r.id = bytes[7] >> 2;
    uint32_t v =
        static_cast<uint32_t>(bytes[4]) << 16 | static_cast<uint32_t>(bytes[5]) << 8 | bytes[6];
    // Bit 23 is the sign; copying it into the top byte makes the 32-bit value negative too.
    if ((v & 0x800000) != 0) {
        v |= 0xFF000000u;
    }
    r.value = static_cast<int32_t>(v);
    r.at = std::chrono::steady_clock::now();
    return r;
}

void TestBackend::take(const uint8_t *buf, ssize_t n, const sockaddr_in &from) {
    std::lock_guard lock(mu_);
    // Until set_daemon() is called the family is 0 and no source is checked. The port is not
    // compared, and the datagram is still processed.
    if (daemon_.sin_family == AF_INET && from.sin_addr.s_addr != daemon_.sin_addr.s_addr) {
        problems_.push_back("datagram from another address");
    }
    if (!first_seen_) {
        first_seen_ = true;
        greeted_ = is_greeting(buf, n);
        if (!greeted_) {
            problems_.push_back("first datagram is not the greeting");
        }
        changed_.notify_all();
        // A first datagram that is not the greeting goes on to be checked as a report, so an early
        // report is kept.
        if (greeted_) {
            return;
        }
    }
    if (n != 8) {
        problems_.push_back("report of " + std::to_string(n) + " bytes");
        changed_.notify_all();
        return;
    }
    std::array<uint8_t, 8> bytes;
    std::memcpy(bytes.data(), buf, 8);
    if (bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 0) {
        problems_.push_back("report bytes 0-3 not zero");
    }
    reports_.push_back(decode(bytes));
    changed_.notify_all();
}

void TestBackend::run() {
    for (;;) {
        pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
        // After an interrupted poll() both revents are still 0, so the loop simply polls again.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            const ssize_t n =
                recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &len);
            // An empty datagram is valid in UDP and ends up as a problem of 0 bytes.
            if (n >= 0) {
                take(buf, n, from);
            }
        }
    }
}

bool TestBackend::wait_greeting(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // Any first datagram ends the wait, so a wrong one returns false without using up the timeout.
    changed_.wait_for(lock, timeout, [&] { return first_seen_; });
    return greeted_;
}

std::vector<BackendReport> TestBackend::reports() const {
    std::lock_guard lock(mu_);
    return reports_;
}

bool TestBackend::wait_reports(const std::function<bool(const std::vector<BackendReport> &)> &pred,
                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    // The predicate runs with mu_ held and must not call this object's locking methods, such as
    // reports().
    return changed_.wait_for(lock, timeout, [&] { return pred(reports_); });
}

std::vector<std::string> TestBackend::problems() const {
    std::lock_guard lock(mu_);
    return problems_;
}

// The greeting state stays, so no second greeting is expected afterwards.
void TestBackend::clear() {
    std::lock_guard lock(mu_);
    reports_.clear();
    problems_.clear();
}

void TestBackend::send_command(const std::array<uint8_t, 8> &bytes) {
    send_datagram(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void TestBackend::send_datagram(const std::vector<uint8_t> &bytes) {
    sockaddr_in to;
    std::chrono::steady_clock::time_point earliest;
    {
        std::lock_guard lock(mu_);
        to = daemon_;
        earliest = last_command_ + pace_;
    }
    std::this_thread::sleep_until(earliest);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    std::lock_guard lock(mu_);
    last_command_ = std::chrono::steady_clock::now();
}

}  // namespace sitesim
