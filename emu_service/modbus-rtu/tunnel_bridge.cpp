// The byte mover between the pseudo-terminal and the tunnel.
#include "tunnel_bridge.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace emu {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 256;  // one RTU frame at most
// The tunnel's status is read this often while a transaction may be under way: half a byte
// time at 9,600 baud, so that a reply's last byte waits little on the board.
constexpr long kActivePollNs = 500'000;
// Modbus RTU frames are set apart by a silence of 3.5 characters (3.6 ms at 9,600 baud): a
// request goes out only once the line has been quiet this long, so that a reply still coming in
// (a late one, or the rest of a burst) is drained first. The drain ends after kDrainLimit
// whatever the line does, so that a noisy line cannot hold the request back past its time-out.
constexpr auto kQuietLine = std::chrono::microseconds(4000);
constexpr auto kDrainLimit = std::chrono::milliseconds(100);

// Bytes on the control pipe.
constexpr char kStop = 0;
constexpr char kDrop = 1;

void send_control(int fd, char c) {
    while (::write(fd, &c, 1) < 0 && errno == EINTR) {
    }
}

// Writes every byte to the non-blocking master, waiting for room when it is full. A full
// pseudo-terminal is one nobody reads: the wait ends, and the rest is dropped, as soon as the
// control pipe holds a stop or a drop, so that neither waits on the flood.
void write_all(int fd, int control_fd, const uint8_t *buf, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, buf, len);
        if (n > 0) {
            buf += n;
            len -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {control_fd, POLLIN, 0}};
            if (poll(p, 2, 10) > 0 && (p[1].revents & POLLIN) != 0) {
                return;
            }
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

}  // namespace

TunnelBridge::TunnelBridge(int master_fd, std::unique_ptr<Tunnel> tunnel, uint16_t send_timeout_ms,
                           std::chrono::milliseconds window)
    : master_(master_fd),
      tunnel_(std::move(tunnel)),
      send_timeout_ms_(send_timeout_ms),
      window_(window) {
    if (pipe2(control_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    thread_ = std::thread([this] {
        run();
        std::lock_guard lock(drop_mu_);
        ended_ = true;
        drop_done_.notify_all();
    });
}

TunnelBridge::~TunnelBridge() {
    send_control(control_pipe_[1], kStop);
    thread_.join();
    close(control_pipe_[0]);
    close(control_pipe_[1]);
}

// A full pipe already holds a drop for the thread to take, which answers every drop asked.
void TunnelBridge::drop_received() {
    std::unique_lock lock(drop_mu_);
    if (ended_) {
        return;
    }
    const uint64_t ticket = ++drops_asked_;
    send_control(control_pipe_[1], kDrop);
    drop_done_.wait(lock, [&] { return ended_ || drops_taken_ >= ticket; });
}

bool TunnelBridge::take_control() {
    bool drop = false;
    char buf[64];
    for (;;) {
        const ssize_t n = ::read(control_pipe_[0], buf, sizeof(buf));
        if (n > 0) {
            if (std::find(buf, buf + n, kStop) != buf + n) {
                return false;
            }
            drop = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    if (drop) {
        discarding_ = true;
        std::lock_guard lock(drop_mu_);
        drops_taken_ = drops_asked_;
        drop_done_.notify_all();
    }
    return true;
}

// What the tunnel holds when a request is about to go out answers no request still waiting (a
// late reply, noise): it is dropped, and so is what follows until the line falls quiet.
void TunnelBridge::drain_tunnel() {
    const auto start = Clock::now();
    for (;;) {
        const int waiting = tunnel_->waiting();
        const auto now = Clock::now();
        if (waiting < 0 || now - start >= kDrainLimit) {
            return;
        }
        if (waiting > 0) {
            uint8_t buf[kChunk];
            const size_t want = std::min<size_t>(static_cast<size_t>(waiting), kChunk);
            if (tunnel_->read(buf, want, 1) > 0) {
                last_received_ = Clock::now();
            }
            continue;
        }
        if (now - last_received_ >= kQuietLine) {
            return;
        }
        const timespec pause{0, kActivePollNs};
        nanosleep(&pause, nullptr);
    }
}

// Each piece of a request leaves an emptied receive side behind it: its reply comes after it.
bool TunnelBridge::forward_to_tunnel() {
    uint8_t buf[kChunk];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof(buf));
        if (n > 0) {
            drain_tunnel();
            discarding_ = false;
            tunnel_->write(buf, static_cast<size_t>(n), send_timeout_ms_);
            last_activity_ = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && errno == EAGAIN;
    }
}

void TunnelBridge::forward_from_tunnel() {
    const int waiting = tunnel_->waiting();
    if (waiting <= 0) {
        return;
    }
    uint8_t buf[kChunk];
    const int got = tunnel_->read(buf, std::min<size_t>(static_cast<size_t>(waiting), kChunk), 1);
    if (got > 0) {
        if (!discarding_) {
            write_all(master_, control_pipe_[0], buf, static_cast<size_t>(got));
        }
        last_activity_ = last_received_ = Clock::now();
    }
}

void TunnelBridge::run() {
    bool pty_open = true;
    for (;;) {
        const bool active = Clock::now() - last_activity_ < window_;
        pollfd fds[2] = {{control_pipe_[0], POLLIN, 0}, {master_, POLLIN, 0}};
        const int nfds = pty_open ? 2 : 1;
        const timespec poll_period{0, kActivePollNs};
        const timespec idle_period{0, 100'000'000};
        const timespec *wait = active ? &poll_period : (pty_open ? nullptr : &idle_period);
        const int ready = ppoll(fds, nfds, wait, nullptr);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0 && !take_control()) {
            return;
        }
        if (pty_open && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            pty_open = forward_to_tunnel();
        }
        if (Clock::now() - last_activity_ < window_) {
            forward_from_tunnel();
        }
    }
}

}  // namespace emu
