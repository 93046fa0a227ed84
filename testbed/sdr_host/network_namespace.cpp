/*
 * Unshares the network namespace, then raises its loopback interface through a short-lived
 * datagram socket, since a new namespace starts with loopback down.
 */
#include "network_namespace.h"

#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sdrhost {

std::string enter_own_network_namespace() {
    if (unshare(CLONE_NEWNET) != 0) {
        return std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
    }
    // Opened after unshare because a socket stays in the namespace it was created in.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return std::string("socket: ") + strerror(errno);
    }
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failure;
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
        failure = std::string("SIOCGIFFLAGS lo: ") + strerror(errno);
    } else {
        // Adds to the flags just read, so the others are kept.
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
        if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) {
            failure = std::string("SIOCSIFFLAGS lo: ") + strerror(errno);
        }
    }
    close(fd);
    return failure;
}

}  // namespace sdrhost
