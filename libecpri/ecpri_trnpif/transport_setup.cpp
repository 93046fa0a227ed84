// Transport set-up: receive buffers and the UDP sockets of the stream transports and of the
// Etherbone transport.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "build_flavor.h"
#include "ecpri_driver.h"
#include "etherbone_sockets.h"

namespace {

constexpr int kSocketBufferBytes = 750000;
constexpr suseconds_t kStreamRecvTimeoutUs = 200000;

void allocate_receive_slots(xports_st &x) {
    for (int j = 0; j < ECPRI_RECV_BATCH; ++j) {
        x.ecpri_pkt_recv_ptnr[j] = &x.ecpri_pkt_recv[j];
        x.buf_rds[j] = static_cast<unsigned char *>(malloc(ECPRI_RECV_BUF_SIZE));
    }
}

sockaddr_in socket_address(uint32_t ipaddr, int port) {
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ipaddr;
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

void build_addresses(xports_st &x) {
    x.si_me = socket_address(x.me_ipaddr, x.me_port);
    x.si_other = socket_address(x.other_ipaddr, x.other_port);
    x.si_me_addr_size = sizeof(x.si_me);
    x.si_other_addr_size = sizeof(x.si_other);
}

int create_socket(const char *failure_prefix) {
    const int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        perror(failure_prefix);
    }
    return fd;
}

void set_int_option(int fd, int option, int value, const char *failure_prefix) {
    if (setsockopt(fd, SOL_SOCKET, option, &value, sizeof(value)) < 0) {
        perror(failure_prefix);
    }
}

int read_int_option(int fd, int option);

// The kernel quietly caps a buffer size at its system limit (net.core.rmem_max and wmem_max,
// often far below what the IQ rate needs) and reports twice what it granted. A process that
// may pass the limit gets the size it asked for; one that may not keeps what the kernel gave.
void set_buffer_size(int fd, int option, int force_option, int value, const char *failure_prefix) {
    if (setsockopt(fd, SOL_SOCKET, option, &value, sizeof(value)) < 0) {
        perror(failure_prefix);
        return;
    }
    if (read_int_option(fd, option) / 2 < value) {
        setsockopt(fd, SOL_SOCKET, force_option, &value, sizeof(value));
    }
}

void set_reuse_options(int fd) {
    set_int_option(fd, SO_REUSEADDR, 1, "setsockopt(SO_REUSEADDR) ");
    set_int_option(fd, SO_REUSEPORT, 1, "setsockopt(SO_REUSEPORT) ");
}

int read_int_option(int fd, int option) {
    int value = 0;
    socklen_t len = sizeof(value);
    getsockopt(fd, SOL_SOCKET, option, &value, &len);
    return value;
}

void set_stream_recv_timeout(int fd) {
    // The SDR call library's build gives its stream transports no receive time-out: a receive
    // there waits until a datagram arrives.
    if constexpr (!ecpri::kSdrtarvoBuild) {
        struct timeval tv;
        tv.tv_sec = 0;
        tv.tv_usec = kStreamRecvTimeoutUs;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) < 0) {
            perror("setsockopt failed");
        }
    }
}

// Binds the socket; false (after the system error) when the bind failed.
bool bind_socket(int fd, const sockaddr_in &me, const char *failure_prefix) {
    if (bind(fd, reinterpret_cast<const sockaddr *>(&me), sizeof(me)) < 0) {
        perror(failure_prefix);
        return false;
    }
    return true;
}

void open_stream_transport(ecpri_driver_st &drv, int k) {
    xports_st &src = drv.src_xports[k];
    xports_st &snk = drv.snk_xports[k];
    allocate_receive_slots(src);
    allocate_receive_slots(snk);
    build_addresses(src);

    const int fd = create_socket("src_xports cannot create socket\n");
    src.sockfd = fd;
    if (fd >= 0) {
        printf("src_xports[%d] socket created\n", k);
    }
    set_reuse_options(fd);
    set_buffer_size(fd, SO_SNDBUF, SO_SNDBUFFORCE, kSocketBufferBytes, "setsockopt(SO_SNDBUF) ");
    set_buffer_size(fd, SO_RCVBUF, SO_RCVBUFFORCE, kSocketBufferBytes, "setsockopt(SO_RCVBUF) ");
    printf("socket bufsizes so_sendbuf_size %d \n", read_int_option(fd, SO_SNDBUF));
    printf("socket bufsizes so_recvbuf_size %d \n", read_int_option(fd, SO_RCVBUF));
    set_stream_recv_timeout(fd);
    if (bind_socket(fd, src.si_me, "src_xports cannot bind socket\n")) {
        printf("src_xports[%d] socket binded\n", k);
    }

    build_addresses(snk);
    snk.sockfd = fd;
}

int open_etherbone_socket(const sockaddr_in &me) {
    const int fd = create_socket("ctr_xports cannot create socket\n");
    if (fd >= 0) {
        puts("ctr_xports socket created");
    }
    set_reuse_options(fd);
    if (bind_socket(fd, me, "ctr_xports cannot bind socket\n")) {
        puts("ctr_xports socket binded");
    }
    return fd;
}

void open_etherbone_transport(ecpri_driver_st &drv) {
    xports_st &ctr = drv.ctr_xports;
    build_addresses(ctr);
    int fd = ecpri::reusable_etherbone_socket(&drv, ctr.si_me);
    if (fd >= 0) {
        puts("ctr_xports socket reused");
    } else {
        fd = open_etherbone_socket(ctr.si_me);
        ecpri::remember_etherbone_socket(&drv, fd);
    }
    ctr.sockfd = fd;
    printf("socket bufsizes so_sendbuf_size %d, so_recvbuf_size %d \n",
           read_int_option(fd, SO_SNDBUF), read_int_option(fd, SO_RCVBUF));
}

}  // namespace

extern "C" {

int ecpri_transport_init(ecpri_driver_st *ecpri_driver_obj, const char *device_name) {
    (void)device_name;  // the UDP transports need no device
    const int last = static_cast<int>(ecpri_driver_obj->block_node.n_channels);
    for (int k = 0; k <= last && k < ECPRI_MAX_XPORTS; ++k) {
        open_stream_transport(*ecpri_driver_obj, k);
    }
    open_etherbone_transport(*ecpri_driver_obj);
    return 0;
}

}  // extern "C"
