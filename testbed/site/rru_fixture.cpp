// The radio-application fixture: a process named "RRU" for the site daemon's start-up
// handshake.
//
//   RRU                        runs and does nothing (pidof finds it; the port stays free)
//   RRU --hold IP [--keep]     binds IP:1234 as the radio application's driver does, sends the
//                              handshake request (first byte 100) to 127.10.10.10:1234 until
//                              the 64-byte echo comes back, checks that it starts with the
//                              request, prints "RRU echo ok" and releases the port at once
//                              (with --keep it holds the port on); then runs on
#include <arpa/inet.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

constexpr uint16_t kPort = 1234;
constexpr unsigned char kRequest[] = {100, 'R', 'R', 'U', ' ', 'u', 'p'};

sockaddr_in endpoint(const char *ip) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kPort);
    inet_pton(AF_INET, ip, &sa.sin_addr);
    return sa;
}

bool echo_matches(const unsigned char *buf, ssize_t n) {
    if (n != 64 || memcmp(buf, kRequest, sizeof(kRequest)) != 0) {
        return false;
    }
    for (ssize_t i = sizeof(kRequest); i < n; ++i) {
        if (buf[i] != 0) {
            return false;
        }
    }
    return true;
}

int handshake(const char *ip, bool keep) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in me = endpoint(ip);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&me), sizeof(me)) != 0) {
        perror("RRU bind");
        return 2;
    }
    const sockaddr_in daemon = endpoint("127.10.10.10");
    for (;;) {
        sendto(fd, kRequest, sizeof(kRequest), 0, reinterpret_cast<const sockaddr *>(&daemon),
               sizeof(daemon));
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        unsigned char buf[128];
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n < 0) {
            continue;  // nothing listened yet
        }
        if (!keep) {
            close(fd);
        }
        puts(echo_matches(buf, n) ? "RRU echo ok" : "RRU echo wrong");
        fflush(stdout);
        return 0;
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::string(argv[1]) == "--hold") {
        const int rc = handshake(argv[2], argc >= 4 && std::string(argv[3]) == "--keep");
        if (rc != 0) {
            return rc;
        }
    }
    for (;;) {
        pause();
    }
}
