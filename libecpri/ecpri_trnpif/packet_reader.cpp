// Packet reader: receives one datagram or a batch on a transport and parses them into records.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>

#include "build_flavor.h"
#include "driver_clock.h"
#include "ecpri_packet.h"

namespace {

using ecpri::elapsed_ns_field;
using ecpri::realtime_now;

constexpr long kBatchSlowNs = 600000;
constexpr long kRecvfromSlowNs = 300000;
constexpr long kStepSlowNs = 500000;
constexpr long kSdrtarvoRecvfromSlowNs = 100000;
constexpr int kMaxBatch = 255;
// After a receive that cannot succeed on this socket: the caller (the read worker, at
// real-time priority) comes back at once, so it is held back here instead of spinning.
constexpr struct timespec kUnusableSocketPause { 0, 10 * 1000 * 1000 };

// Errors that another attempt cannot cure: the descriptor or the call itself is unusable.
bool receive_cannot_recover(int err) {
    return err == EBADF || err == ENOTSOCK || err == EFAULT || err == EINVAL;
}

// Parses one received datagram into the next free slot. A filled IQ record keeps the buffer
// the datagram arrived in, so the slot of buf_rds gets a fresh one.
void take_datagram(ecpri_pkt_t **slots, uint8_t *filled, unsigned char **buf, size_t len) {
    if (len == 0) {
        return;
    }
    ecpri_pkt_t *pkt = slots[*filled];
    if (!parse_buffer_packet(pkt, *buf, static_cast<ssize_t>(len))) {
        return;
    }
    if (pkt->ec_cmnh.pkt_type == ECPRI_PKT_IQ) {
        *buf = static_cast<unsigned char *>(malloc(ECPRI_RECV_BUF_SIZE));
    }
    *filled += 1;
}

// Waits for at least one datagram; false when nothing came in time.
bool receive_batch(int fd, mmsghdr *msgs, unsigned n, int *received) {
    for (;;) {
        const struct timespec start = realtime_now();
        const int rc = recvmmsg(fd, msgs, n, MSG_WAITFORONE, nullptr);
        const int err = errno;
        const struct timespec end = realtime_now();
        if constexpr (!ecpri::kSdrtarvoBuild) {
            const long ns = elapsed_ns_field(start, end);
            if (ns > kBatchSlowNs) {
                printf("recvmmsg longtime ts_nsec[%ld] ret [%ld] \n", ns, static_cast<long>(rc));
            }
        }
        if (rc > 0) {
            *received = rc;
            return true;
        }
        if (rc == 0 || err == EAGAIN || err == EINTR) {
            // The SDR call library's build has no receive time-out and waits on.
            if constexpr (ecpri::kSdrtarvoBuild) {
                continue;
            }
            return false;
        }
        errno = err;
        perror("recvmmsg() error ");
        if (receive_cannot_recover(err)) {
            nanosleep(&kUnusableSocketPause, nullptr);
            return false;
        }
    }
}

int32_t read_batch(xports_st *x, ecpri_pkt_t **slots, unsigned n, uint8_t *filled,
                   unsigned char **buf_rds) {
    if (n == 0) {
        return 0;
    }
    mmsghdr msgs[kMaxBatch] = {};
    iovec iov[kMaxBatch];
    for (unsigned k = 0; k < n; ++k) {
        iov[k].iov_base = buf_rds[k];
        iov[k].iov_len = ECPRI_RECV_BUF_SIZE;
        msgs[k].msg_hdr.msg_iov = &iov[k];
        msgs[k].msg_hdr.msg_iovlen = 1;
    }
    int received = 0;
    if (!receive_batch(x->sockfd, msgs, n, &received)) {
        return ECPRI_PKT_ERR_NOTHING;
    }
    for (int k = 0; k < received; ++k) {
        const size_t len = msgs[k].msg_len;
        msgs[k].msg_len = 0;
        msgs[k].msg_hdr.msg_flags = 0;
        take_datagram(slots, filled, &buf_rds[k], len);
    }
    return *filled;
}

void report_slow_single(const struct timespec &start, const struct timespec &call_start,
                        const struct timespec &call_end, int fd) {
    const long call_ns = elapsed_ns_field(call_start, call_end);
    if constexpr (ecpri::kSdrtarvoBuild) {
        if (call_ns > kSdrtarvoRecvfromSlowNs) {
            printf("recvfrom longtime ts_nsec[%ld] fd[%d] \n", call_ns, fd);
        }
        (void)start;
    } else {
        if (call_ns > kRecvfromSlowNs) {
            printf("****`recvfrom longtime ts_nsec[%ld] fd[%d] \n", call_ns, fd);
        }
        const long step_ns = elapsed_ns_field(start, realtime_now());
        if (step_ns > kStepSlowNs) {
            printf("****`poll longtime ts_nsec[%ld] fd[%d] \n", step_ns, fd);
        }
    }
}

int32_t read_single(xports_st *x, ecpri_pkt_t **slots, uint8_t *filled, unsigned char **buf_rds) {
    const struct timespec start = realtime_now();
    socklen_t addr_len = sizeof(x->si_other);
    const struct timespec call_start = realtime_now();
    const ssize_t rc = recvfrom(x->sockfd, buf_rds[0], ECPRI_RECV_BUF_SIZE, MSG_DONTWAIT,
                                reinterpret_cast<sockaddr *>(&x->si_other), &addr_len);
    const struct timespec call_end = realtime_now();
    report_slow_single(start, call_start, call_end, x->sockfd);
    if (rc <= 0) {
        return 0;
    }
    take_datagram(slots, filled, &buf_rds[0], static_cast<size_t>(rc));
    return *filled;
}

}  // namespace

extern "C" {

int32_t read_buffer_packet(xports_st *strm_xports, ecpri_pkt_t **ecpri_pkt, uint8_t mmsg_to_recv,
                           uint8_t *mmsg_is_recv, unsigned char **buf_rds) {
    *mmsg_is_recv = 0;
    if (mmsg_to_recv == 1) {
        return read_single(strm_xports, ecpri_pkt, mmsg_is_recv, buf_rds);
    }
    return read_batch(strm_xports, ecpri_pkt, mmsg_to_recv, mmsg_is_recv, buf_rds);
}

}  // extern "C"
