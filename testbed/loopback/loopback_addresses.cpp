/*
 * Makes host and board addresses on the loopback network and writes them into a driver object's
 * transport records, without opening a socket itself. The aim functions only store addresses,
 * ports and channel settings, so they have to run before the transports are opened from those
 * records. The release function is the counterpart for the end of a run and relies on n_channels
 * still having the value used at set-up.
 */
#include "loopback_addresses.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <unistd.h>

namespace ecpri_test {

namespace {

constexpr uint16_t kRtcPort = 6000;
constexpr uint16_t kFirstIqPort = 6004;

void address_transport(xports_st &x, const LoopbackPair &pair, uint16_t port) {
    x.me_ipaddr = pair.host_n;
    x.other_ipaddr = pair.board_n;
    x.me_port = port;
    x.other_port = port;
}

void add_channel(ecpri_driver_st &drv, unsigned i) {
    channel_st &ch = drv.block_node.channel[i];
    // The copy also brings channel 0's index, ids and back pointers, so these are set again
    // afterwards. Without that, both crntchan pointers of channel i would lead to channel 0.
    ch = drv.block_node.channel[0];
    ch.channel_index = static_cast<int>(i);
    ch.crnt_src_id = static_cast<uint16_t>(0xACE0 + i);
    ch.rx_channel.prv_src_id = static_cast<uint16_t>(0xBAD0 + i);
    ch.tx_channel.next_dst_id = static_cast<uint16_t>(0xBAD0 + i);
    ch.rx_channel.crntchan = &ch;
    ch.tx_channel.crntchan = &ch;
}

}  // namespace

LoopbackPair loopback_pair(uint8_t area, uint8_t index) {
    LoopbackPair p;
    const std::string base = "127." + std::to_string(area) + "." + std::to_string(index) + ".";
    p.host = base + "1";
    p.board = base + "2";
    // inet_addr returns network byte order, as the _n fields require.
    p.host_n = inet_addr(p.host.c_str());
    p.board_n = inet_addr(p.board.c_str());
    return p;
}

void aim_driver_at(ecpri_driver_st &drv, const LoopbackPair &pair) {
    for (xports_st *side : {drv.src_xports, drv.snk_xports}) {
        // Index 0 is real-time control and index 1 is channel 0's IQ; their ports stay as they
        // are.
        for (int k = 0; k < 2; ++k) {
            side[k].me_ipaddr = pair.host_n;
            side[k].other_ipaddr = pair.board_n;
        }
    }
    drv.ctr_xports.me_ipaddr = pair.host_n;
    drv.ctr_xports.other_ipaddr = pair.board_n;
}

}  // namespace ecpri_test

namespace ecpri_test {

void aim_driver_channels_at(ecpri_driver_st &drv, const LoopbackPair &pair, unsigned n) {
    drv.block_node.n_channels = n;
    for (unsigned i = 1; i < n; ++i) {
        add_channel(drv, i);
    }
    for (xports_st *side : {drv.src_xports, drv.snk_xports}) {
        address_transport(side[0], pair, kRtcPort);
        for (unsigned k = 1; k <= n; ++k) {
            // Transport k serves channel k - 1, so k = 2 gets port 6005 for channel 1.
            address_transport(side[k], pair, static_cast<uint16_t>(kFirstIqPort + k - 1));
        }
    }
    drv.ctr_xports.me_ipaddr = pair.host_n;
    drv.ctr_xports.other_ipaddr = pair.board_n;
}

void release_driver_transports(ecpri_driver_st &drv) {
    for (uint32_t k = 0; k <= drv.block_node.n_channels && k < ECPRI_MAX_XPORTS; ++k) {
        for (xports_st *x : {&drv.src_xports[k], &drv.snk_xports[k]}) {
            for (auto &b : x->buf_rds) {
                free(b);
                b = nullptr;
            }
        }
    }
    if (drv.ctr_xports.sockfd >= 0) {
        close(drv.ctr_xports.sockfd);
        // Marks the socket as closed, so that a repeated call cannot close an unrelated file that
        // has since been given the same number.
        drv.ctr_xports.sockfd = -1;
    }
}

}  // namespace ecpri_test
