// Far sides of the simulated UART that live outside the process: a stream socket, or a
// pseudo-terminal that a program opens as its serial port.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "uart_state.h"

namespace boardsim {

namespace {

// A descriptor closed when the last user lets go: the far side and the line's sink share it.
struct SharedFd {
    explicit SharedFd(int f) : fd(f) {}
    ~SharedFd() { ::close(fd); }
    SharedFd(const SharedFd &) = delete;
    SharedFd &operator=(const SharedFd &) = delete;
    const int fd;
};

// Bytes read from the descriptor go onto the RX line; bytes leaving the TX line are written
// to it. A peer that does not take them loses them (the descriptor does not block).
class FdFarSide : public UartCore::FarSide {
  public:
    FdFarSide(const std::shared_ptr<UartCore::State> &state, int fd)
        : state_(state), fd_(std::make_shared<SharedFd>(fd)) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto out = fd_;
        auto sink = std::make_shared<std::function<void(uint8_t)>>(
            [out](uint8_t b) { (void)!::write(out->fd, &b, 1); });
        {
            std::lock_guard lock(state->mu);
            state->peer = std::move(sink);
        }
        reader_.start([this](const StopSignal &stop) { read_until_stopped(stop); });
    }
    ~FdFarSide() override {
        reader_.stop();
        std::lock_guard lock(state_->mu);
        state_->peer = nullptr;
    }

  private:
    void read_until_stopped(const StopSignal &stop) {
        uint8_t buf[512];
        while (wait_readable(fd_->fd, stop, nullptr) == WaitResult::Ready) {
            const ssize_t n = ::read(fd_->fd, buf, sizeof(buf));
            if (n > 0) {
                state_->from_peer(buf, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                return;  // the peer has gone
            }
        }
    }

    std::shared_ptr<UartCore::State> state_;
    std::shared_ptr<SharedFd> fd_;
    Worker reader_;
};

// The pseudo-terminal keeps its own slave descriptor open, so that the master reads nothing
// but the peer's bytes and the raw settings stay while no program has the port open.
class PtyFarSide : public FdFarSide {
  public:
    PtyFarSide(const std::shared_ptr<UartCore::State> &state, int master, int slave,
               std::string link)
        : FdFarSide(state, master), slave_(slave), link_(std::move(link)) {}
    ~PtyFarSide() override {
        if (!link_.empty()) {
            ::unlink(link_.c_str());
        }
        ::close(slave_);
    }

  private:
    int slave_;
    std::string link_;
};

[[noreturn]] void fail(const std::string &what) {
    throw BoardError("UART far side: " + what + ": " + std::strerror(errno));
}

// Replaces a symbolic link at `path` (or creates one) pointing at `target`; anything else
// already at `path` is left alone and refused.
void make_link(const std::string &path, const std::string &target) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            errno = EEXIST;
            fail(path + " exists and is not a symbolic link");
        }
        ::unlink(path.c_str());
    }
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        fail("symlink " + path);
    }
}

}  // namespace

void UartCore::attach_fd(int fd) {
    far_.reset();
    far_ = std::make_unique<FdFarSide>(state_, fd);
}

std::string UartCore::attach_pty(const std::string &link_path) {
    far_.reset();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        fail("posix_openpt");
    }
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ::close(master);
        fail("grantpt");
    }
    char name[128];
    if (::ptsname_r(master, name, sizeof(name)) != 0) {
        ::close(master);
        fail("ptsname");
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    termios t{};
    if (slave < 0 || ::tcgetattr(slave, &t) != 0) {
        ::close(master);
        if (slave >= 0) {
            ::close(slave);
        }
        fail(std::string("open ") + name);
    }
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    if (!link_path.empty()) {
        try {
            make_link(link_path, name);
        } catch (...) {
            ::close(master);
            ::close(slave);
            throw;
        }
    }
    far_ = std::make_unique<PtyFarSide>(state_, master, slave, link_path);
    return name;
}

}  // namespace boardsim
