/*
 * Gives the bring-up tests a running driver on a simulated board, searches over captured text and
 * bus logs, and cleanup. Rig ties one loopback pair to both sides and starts the driver; its
 * destructor frees the transceiver state. The release functions share one rule: a freed pointer
 * held in the driver object is cleared, so releasing twice does no harm.
 */
#include "bringup_support.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ad9361.h"
#include "board_rig.h"

namespace bringup_test {

// The members are built in declaration order, and pair_ must come first because both others are
// constructed from it.
Rig::Rig(uint8_t area)
    : pair_(ecpri_test::loopback_pair_for_test(area)),
      board_(rt::board_config(pair_)),
      drv_(pair_) {
    drv_.start();
}

Rig::~Rig() {
    // The destructor body runs before the members are destroyed, so the node still exists here.
    release_transceiver(&drv_->block_node);
}

std::string first_missing_in_order(const std::string &text,
                                   const std::vector<std::string> &needles) {
    size_t pos = 0;
    for (const std::string &n : needles) {
        const size_t at = text.find(n, pos);
        if (at == std::string::npos) {
            return n;
        }
        // Searching resumes behind the match, so a needle listed twice must occur twice.
        pos = at + n.size();
    }
    return {};
}

std::vector<uint32_t> writes_to(const boardsim::RegisterBus &bus, uint32_t addr) {
    std::vector<uint32_t> out;
    for (const boardsim::BusAccess &a : bus.access_log()) {
        if (a.write && a.addr == addr) {
            out.push_back(a.value);
        }
    }
    return out;
}

size_t accesses_to(const boardsim::RegisterBus &bus, uint32_t addr) {
    size_t n = 0;
    for (const boardsim::BusAccess &a : bus.access_log()) {
        n += a.addr == addr ? 1 : 0;
    }
    return n;
}

void release_transceiver(block_node_st *node) {
    ad9361_rf_phy *phy = node->ad9361_phy;
    node->ad9361_phy = nullptr;
    if (phy != nullptr) {
        free(phy->spi);
        free(phy);
    }
}

void release_driver_object(ecpri_driver_st *drv) {
    release_transceiver(&drv->block_node);
    for (xports_st *side : {drv->src_xports, drv->snk_xports}) {
        for (int k = 0; k < 2; ++k) {
            for (auto &b : side[k].buf_rds) {
                free(b);
                b = nullptr;
            }
        }
    }
    // Descriptor 0 is valid; only a negative value means no socket.
    if (drv->ctr_xports.sockfd >= 0) {
        close(drv->ctr_xports.sockfd);
    }
    free(drv);
}

bool enter_private_network() {
    if (unshare(CLONE_NEWNET) != 0) {
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    // The flags read above are kept and only IFF_UP is added.
    ifr.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return up;
}

}  // namespace bringup_test
