// Fuzz target of the packet parser and reader. Every input is parsed once from an exactly
// sized buffer, then sent as one or more datagrams through a socket pair and read back with the
// one-datagram or the batch form of the reader.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ecpri_trnpif/ecpri_packet.h"

namespace {

struct Channel {
    int sender = -1;
    xports_st x{};

    Channel() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) != 0) {
            abort();
        }
        sender = fds[0];
        x.sockfd = fds[1];
        timeval tv{0, 100000};  // a batch read never waits for long
        setsockopt(x.sockfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        for (int j = 0; j < ECPRI_RECV_BATCH; ++j) {
            x.buf_rds[j] = static_cast<unsigned char *>(malloc(ECPRI_RECV_BUF_SIZE));
            x.ecpri_pkt_recv_ptnr[j] = &x.ecpri_pkt_recv[j];
        }
    }
};

Channel &channel() {
    static Channel c;
    return c;
}

void parse_exact_copy(const uint8_t *data, size_t size) {
    if (size == 0) {
        return;
    }
    auto *buf = static_cast<unsigned char *>(malloc(size));
    memcpy(buf, data, size);
    ecpri_pkt_t pkt;
    memset(&pkt, 0, sizeof(pkt));
    parse_buffer_packet(&pkt, buf, static_cast<ssize_t>(size));
    free(buf);
}

// IQ records own the buffers they were parsed from.
void release_taken_buffers(xports_st &x, int filled) {
    for (int i = 0; i < filled; ++i) {
        if (x.ecpri_pkt_recv[i].ec_cmnh.pkt_type == ECPRI_PKT_IQ) {
            free(x.ecpri_pkt_recv[i].pkt_iq.buf_data);
        }
    }
}

void read_through_socket(uint8_t mode, const uint8_t *data, size_t size) {
    Channel &c = channel();
    const bool single = mode & 1;
    const size_t pieces = single ? 1 : 1 + (mode >> 1) % 4;
    const size_t step = (size + pieces - 1) / std::max<size_t>(pieces, 1);
    size_t sent = 0;
    for (size_t p = 0; p < pieces; ++p) {
        const size_t offset = std::min(size, p * step);
        const size_t len = std::min(step, size - offset);
        if (send(c.sender, data + offset, len, 0) >= 0) {  // empty datagrams too
            ++sent;
        }
    }
    uint8_t filled = 0;
    const uint8_t ask = single ? 1 : ECPRI_RECV_BATCH;
    while (sent > 0) {
        const int32_t rc =
            read_buffer_packet(&c.x, c.x.ecpri_pkt_recv_ptnr, ask, &filled, c.x.buf_rds);
        release_taken_buffers(c.x, filled);
        if (rc < 0) {
            break;
        }
        if (single) {
            --sent;
        } else {
            break;  // a batch takes every queued datagram at once
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    parse_exact_copy(data, size);
    if (size > 0) {
        read_through_socket(data[0], data + 1, size - 1);
    }
    return 0;
}
