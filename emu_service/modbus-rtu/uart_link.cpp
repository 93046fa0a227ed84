// Allocating and binding the link's driver object.
#include "uart_link.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

#include "sdr_driver_sig.h"

namespace emu {

namespace {

// Creates the UDP endpoint that the UART tunnel talks through, in two steps. make_link allocates
// the driver object and fills in both addresses; bind_link claims the host port separately, so
// that open_link can run the handshake in between and repeat the bind on the same object.
constexpr uint16_t kEtherbonePort = 1234;
constexpr ecpri_etbseq_t kFirstSequence = 1000;

sockaddr_in endpoint(const std::string &ip) {
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = inet_addr(ip.c_str());
    sa.sin_port = htons(kEtherbonePort);
    return sa;
}

}  // namespace

void FreeDriverObject::operator()(ecpri_driver_st *p) const {
    // A failed socket call leaves -1 here, and there is then nothing to close.
    if (p->ctr_xports.sockfd >= 0) {
        close(p->ctr_xports.sockfd);
    }
    // Pairs with the calloc in make_link; delete would not match it.
    free(p);
}

LinkObject make_link(const LinkAddresses &addresses) {
    // Zeroed memory, so the fields not set below read as 0.
    auto *raw = static_cast<ecpri_driver_st *>(calloc(1, sizeof(ecpri_driver_st)));
    if (raw == nullptr) {
        throw std::bad_alloc();
    }
    LinkObject link(raw);
    link->driver_sig = ECPRI_DRIVER_SIGNATURE;
    xports_st &x = link->ctr_xports;
    x.sockfd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    x.si_me = endpoint(addresses.host);
    x.si_other = endpoint(addresses.board);
    x.si_me_addr_size = sizeof(x.si_me);
    x.si_other_addr_size = sizeof(x.si_other);
    x.me_ipaddr = x.si_me.sin_addr.s_addr;
    x.me_port = kEtherbonePort;
    x.other_ipaddr = x.si_other.sin_addr.s_addr;
    x.other_port = kEtherbonePort;
    x.etbseqnumber = kFirstSequence;
    return link;
}

bool bind_link(ecpri_driver_st &link) {
    const xports_st &x = link.ctr_xports;
    return bind(x.sockfd, reinterpret_cast<const sockaddr *>(&x.si_me), sizeof(x.si_me)) == 0;
}

}  // namespace emu
