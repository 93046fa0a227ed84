// A driver object prepared for the calls that use only its Etherbone transport (the UART
// tunnel, the flash calls), as a program that does not start the driver prepares one: zeroed,
// signed, ctr_xports bound to the pair's host address, the board's port 1234 as peer.
//
// Header-only, so that the record's layout is the one of the flavor the caller is built for.
#pragma once

#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "ecpri_dev_type.h"
#include "loopback_addresses.h"

namespace ecpri_test {

class EtherboneLink {
  public:
    // Throws std::runtime_error when the socket cannot be bound.
    EtherboneLink(const LoopbackPair &pair, uint32_t signature, uint16_t port = 1234);
    ~EtherboneLink();
    EtherboneLink(const EtherboneLink &) = delete;
    EtherboneLink &operator=(const EtherboneLink &) = delete;

    ecpri_driver_st *get() { return drv_.get(); }
    xports_st *x() { return &drv_->ctr_xports; }

  private:
    struct Free {
        void operator()(ecpri_driver_st *p) const;
    };
    std::unique_ptr<ecpri_driver_st, Free> drv_;
};

inline void EtherboneLink::Free::operator()(ecpri_driver_st *p) const {
    if (p->ctr_xports.sockfd >= 0) {
        close(p->ctr_xports.sockfd);
    }
    free(p);
}

inline EtherboneLink::EtherboneLink(const LoopbackPair &pair, uint32_t signature, uint16_t port) {
    auto *raw = static_cast<ecpri_driver_st *>(calloc(1, sizeof(ecpri_driver_st)));
    if (raw == nullptr) {
        throw std::bad_alloc();
    }
    raw->ctr_xports.sockfd = -1;
    drv_.reset(raw);
    drv_->driver_sig = signature;
    xports_st &x = drv_->ctr_xports;
    x.sockfd = socket(AF_INET, SOCK_DGRAM, 0);
    x.si_me.sin_family = AF_INET;
    x.si_me.sin_port = htons(port);
    x.si_me.sin_addr.s_addr = pair.host_n;
    x.si_me_addr_size = sizeof(x.si_me);
    if (x.sockfd < 0 ||
        bind(x.sockfd, reinterpret_cast<sockaddr *>(&x.si_me), sizeof(x.si_me)) != 0) {
        throw std::runtime_error("cannot bind " + pair.host + ":" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    x.si_other.sin_family = AF_INET;
    x.si_other.sin_port = htons(port);
    x.si_other.sin_addr.s_addr = pair.board_n;
    x.si_other_addr_size = sizeof(x.si_other);
    x.me_ipaddr = pair.host_n;
    x.other_ipaddr = pair.board_n;
    x.me_port = port;
    x.other_port = port;
    x.etbseqnumber = 1000;
}

inline EtherboneLink::~EtherboneLink() = default;

}  // namespace ecpri_test
