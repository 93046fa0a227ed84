// The radio application's handshake: "pidof RRU" and the request and its echo on
// 127.10.10.10:1234.
#include "handshake.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace emu {

// Settles with the radio application when the daemon may take the Etherbone port. open_link opens
// the socket here, then looks for a running process through pidof; without one, or when the port
// is taken, it blocks in wait_for_handshake until a request arrives and is echoed. Of pidof's
// output "812 640" the number 812 is used, and a line that starts with a letter or a sign counts
// as 0.
long leading_number(const char *line) {
    while (*line == ' ' || *line == '\t') {
        ++line;
    }
    if (!isdigit(static_cast<unsigned char>(*line))) {
        return 0;
    }
    return strtol(line, nullptr, 10);
}

long radio_application_pid() {
    FILE *p = popen("pidof RRU", "r");
    if (p == nullptr) {
        return 0;
    }
    char line[100] = {};
    const bool got = fgets(line, sizeof(line), p) != nullptr;
    pclose(p);
    return got ? leading_number(line) : 0;
}

int open_handshake_socket() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("EMU socket creation failed");
        exit(1);
    }
    sockaddr_in me = {};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = inet_addr(kHandshakeAddr);
    me.sin_port = htons(kHandshakePort);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&me), sizeof(me)) < 0) {
        perror("EMU bind failed");
        exit(1);
    }
    return fd;
}

void wait_for_handshake(int fd) {
    for (;;) {
        puts("Wait for recv init request of RRU ...");
        fflush(stdout);
        // Cleared each round, so a 1-byte request is echoed as 100 and 63 zeros, with nothing left
        // over from an earlier datagram.
        unsigned char buf[kHandshakeBytes] = {};
        sockaddr_in from = {};
        socklen_t from_len = sizeof(from);
        const ssize_t n =
            recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &from_len);
        if (n > 0 && buf[0] == kHandshakeRequest) {
            sendto(fd, buf, sizeof(buf), 0, reinterpret_cast<const sockaddr *>(&from), from_len);
            return;
        }
        // Keeps the loop from spinning when recvfrom fails at once.
        usleep(200);
    }
}

}  // namespace emu
