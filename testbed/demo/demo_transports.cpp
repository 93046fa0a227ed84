// Demo steps: the UDP transports and the channel set-up they serve.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "demo_console.h"
#include "demo_steps.h"

namespace demo {

namespace {

std::string endpoint(const sockaddr_in &a) {
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof(ip));
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// Asks the kernel for the address instead of trusting the one stored in the transport, so the
// report shows what the socket is really bound to. A negative descriptor or a failed query gives
// "not bound".
std::string bound_endpoint(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        return "not bound";
    }
    return endpoint(a);
}

void report_transport(const char *name, const xports_st &x) {
    say("  %-14s fd %3d  bound %-21s peer %s\n", name, x.sockfd, bound_endpoint(x.sockfd).c_str(),
        endpoint(x.si_other).c_str());
}

// Clearing each pointer after its free lets a second pass over the same transport do no harm,
// since free accepts null.
void free_receive_buffers(xports_st &x) {
    for (auto &b : x.buf_rds) {
        free(b);
        b = nullptr;
    }
}

}  // namespace

// Success is judged by the descriptors of transport 0 and the Etherbone transport after the call.
bool open_transports(Context &ctx) {
    ecpri_transport_init(ctx.drv, ctx.device_name);
    return ctx.drv->src_xports[0].sockfd >= 0 && ctx.drv->ctr_xports.sockfd >= 0;
}

void close_transports(Context &ctx) {
    ecpri_driver_st &drv = *ctx.drv;
    for (uint32_t k = 0; k <= drv.block_node.n_channels; ++k) {
        if (drv.src_xports[k].sockfd >= 0) {
            close(drv.src_xports[k].sockfd);
        }
        free_receive_buffers(drv.src_xports[k]);
        free_receive_buffers(drv.snk_xports[k]);
    }
    if (drv.ctr_xports.sockfd >= 0) {
        close(drv.ctr_xports.sockfd);
    }
    say("transports closed\n");
}

bool report_channels(Context &ctx) {
    const ecpri_driver_st &drv = *ctx.drv;
    const block_node_st &node = drv.block_node;
    for (uint32_t i = 0; i < node.n_channels; ++i) {
        const channel_st &ch = node.channel[i];
        const rx_channel_st &rx = ch.rx_channel;
        const tx_channel_st &tx = ch.tx_channel;
        say("channel %d: host id 0x%04X, board RX core 0x%04X, TX core 0x%04X\n", ch.channel_index,
            ch.crnt_src_id, rx.prv_src_id, tx.next_dst_id);
        say("  RX: mtu %u, tick rate %u Hz, queue depth %u\n", rx.mtu_size, rx.tick_rate,
            rx.max_qunum);
        say("  TX: mtu %u, tick rate %u Hz, queue depth %u, window %u bytes\n", tx.mtu_size,
            tx.tick_rate, tx.max_qunum, tx.fc_source_setting.windsize);
    }
    say("transports:\n");
    report_transport("rtc (0)", drv.src_xports[0]);
    for (uint32_t k = 1; k <= node.n_channels; ++k) {
        const std::string name = "iq chn " + std::to_string(k - 1) + " (" + std::to_string(k) + ")";
        report_transport(name.c_str(), drv.src_xports[k]);
    }
    report_transport("etherbone", drv.ctr_xports);
    return true;
}

}  // namespace demo
