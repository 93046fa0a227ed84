/*
 * Wraps one IPv4 datagram socket whose descriptor has a single owner. Construction creates the
 * socket, sizes its buffers and binds it, and throws BoardError if creating or binding fails. The
 * send calls then share that descriptor and report refusals through their results instead of
 * throwing. A descriptor of -1 means there is no socket: closing or moving from an object leads
 * there, and closing again does nothing.
 */
#include "udp_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <utility>

#include "board_sim.h"

namespace boardsim {

namespace {

std::string errno_text(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

std::string addr_text(const sockaddr_in &a) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof(buf));
    return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

// Asks for the size, forcing it past the system limit when the process may.
void set_buffer(int fd, int force_opt, int opt, int bytes) {
    // The forcing option needs a privilege (CAP_NET_ADMIN on Linux). Without it the plain option
    // is tried, which the system limit caps. Neither outcome is reported, so the size obtained has
    // to be read back.
    if (setsockopt(fd, SOL_SOCKET, force_opt, &bytes, sizeof(bytes)) != 0) {
        setsockopt(fd, SOL_SOCKET, opt, &bytes, sizeof(bytes));
    }
}

// Returns 0 when the option cannot be read. Linux reports buffer sizes doubled, so an uncapped
// request for 65536 reads back as 131072.
int get_int_opt(int fd, int opt) {
    int v = 0;
    socklen_t len = sizeof(v);
    getsockopt(fd, SOL_SOCKET, opt, &v, &len);
    return v;
}

}  // namespace

sockaddr_in make_addr(const std::string &dotted, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, dotted.c_str(), &a.sin_addr) != 1) {
        throw BoardError("not a dotted-quad IPv4 address: \"" + dotted + "\"");
    }
    return a;
}

UdpSocket::UdpSocket(const sockaddr_in &bind_to, int buffer_bytes) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw BoardError(errno_text("socket"));
    }
    if (buffer_bytes > 0) {
        set_buffer(fd_, SO_SNDBUFFORCE, SO_SNDBUF, buffer_bytes);
        set_buffer(fd_, SO_RCVBUFFORCE, SO_RCVBUF, buffer_bytes);
    }
    if (bind(fd_, reinterpret_cast<const sockaddr *>(&bind_to), sizeof(bind_to)) != 0) {
        // The text is built before close(), which may overwrite errno. The close is explicit
        // because the destructor does not run when the constructor throws.
        const std::string text = errno_text("bind " + addr_text(bind_to));
        close();
        throw BoardError(text);
    }
}

UdpSocket::~UdpSocket() {
    close();
}

UdpSocket::UdpSocket(UdpSocket &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpSocket &UdpSocket::operator=(UdpSocket &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

uint16_t UdpSocket::port() const {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

int UdpSocket::send_buffer() const {
    return get_int_opt(fd_, SO_SNDBUF);
}
int UdpSocket::receive_buffer() const {
    return get_int_opt(fd_, SO_RCVBUF);
}

bool UdpSocket::send_to(const sockaddr_in &to, const void *data, size_t len) const {
    const ssize_t n =
        sendto(fd_, data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    return n == static_cast<ssize_t>(len);
}

size_t UdpSocket::send_many(const sockaddr_in &to, uint8_t *const *bufs, const size_t *lens,
                            size_t n) const {
    constexpr size_t kBatch = 64;
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    size_t sent = 0;
    size_t done = 0;
    // `done` counts datagrams dealt with, `sent` those accepted: 150 datagrams go out as 64, 64
    // and 22. After a short result the next batch is rebuilt from the first datagram not taken.
    while (done < n) {
        const size_t count = std::min(kBatch, n - done);
        for (size_t i = 0; i < count; ++i) {
            iov[i] = {bufs[done + i], lens[done + i]};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = const_cast<sockaddr_in *>(&to);
            msgs[i].msg_hdr.msg_namelen = sizeof(to);
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int r = sendmmsg(fd_, msgs, static_cast<unsigned>(count), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // An error is returned only if the call's first datagram failed, so skipping one loses no
        // other and keeps the loop moving.
        if (r <= 0) {
            ++done;  // the first datagram was refused: skip it
            continue;
        }
        sent += static_cast<size_t>(r);
        done += static_cast<size_t>(r);
    }
    return sent;
}

void UdpSocket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace boardsim
