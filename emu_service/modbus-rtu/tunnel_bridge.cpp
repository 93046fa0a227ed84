// The byte mover between the pseudo-terminal and the tunnel.
#include "tunnel_bridge.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace emu {

namespace {

constexpr size_t kChunk = 256;  // one RTU frame at most
// The tunnel's status is read this often while a transaction may be under way: half a byte
// time at 9,600 baud, so that a reply's last byte waits little on the board.
constexpr long kActivePollNs = 500'000;

// Writes every byte to the non-blocking master, waiting for room when it is full.
void write_all(int fd, const uint8_t *buf, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, buf, len);
        if (n > 0) {
            buf += n;
            len -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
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
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    thread_ = std::thread([this] { run(); });
}

TunnelBridge::~TunnelBridge() {
    const char c = 0;
    while (::write(stop_pipe_[1], &c, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

bool TunnelBridge::forward_to_tunnel() {
    uint8_t buf[kChunk];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof(buf));
        if (n > 0) {
            tunnel_->write(buf, static_cast<size_t>(n), send_timeout_ms_);
            last_activity_ = std::chrono::steady_clock::now();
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
        write_all(master_, buf, static_cast<size_t>(got));
        last_activity_ = std::chrono::steady_clock::now();
    }
}

void TunnelBridge::run() {
    bool pty_open = true;
    for (;;) {
        const bool active = std::chrono::steady_clock::now() - last_activity_ < window_;
        pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {master_, POLLIN, 0}};
        const int nfds = pty_open ? 2 : 1;
        const timespec poll_period{0, kActivePollNs};
        const timespec idle_period{0, 100'000'000};
        const timespec *wait = active ? &poll_period : (pty_open ? nullptr : &idle_period);
        const int ready = ppoll(fds, nfds, wait, nullptr);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (pty_open && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            pty_open = forward_to_tunnel();
        }
        if (std::chrono::steady_clock::now() - last_activity_ < window_) {
            forward_from_tunnel();
        }
    }
}

}  // namespace emu
