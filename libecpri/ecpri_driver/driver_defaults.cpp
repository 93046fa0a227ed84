// Defaults of the driver object and the channels' queue-depth figures.
#include <arpa/inet.h>
#include <stdio.h>

#include <initializer_list>

#include "channel_links.h"
#include "ecpri_driver.h"
#include "log_output.h"
#include "started_drivers.h"
#include "transceiver_record.h"

namespace {

constexpr char kLogFileName[] = "tarvo_ecpri_driver.log";
constexpr int kRunning = -16;
constexpr int kNoMtu = -22;

// Each port serves both ends of its link: set_addresses passes the same number for host and board.
constexpr int kRtcPort = 6000;
constexpr int kIqPortChannel0 = 6004;
constexpr int kEtherbonePort = 1234;

constexpr uint32_t kDefaultTickRate = 125000000;
constexpr uint16_t kDefaultMtu = 8192;
constexpr uint16_t kHostIdBase = 0xACE0;
constexpr uint16_t kBoardIdBase = 0xBAD0;

void set_endpoints(xports_st &x, uint32_t host, int host_port, uint32_t board, int board_port) {
    x.me_ipaddr = host;
    x.me_port = host_port;
    x.other_ipaddr = board;
    x.other_port = board_port;
}

void set_addresses(ecpri_driver_st &drv) {
    // inet_addr returns network byte order, so both addresses are stored that way, while the ports
    // stay plain host-order integers.
    const uint32_t host = inet_addr(ECPRI_HOST_ADDR);
    const uint32_t board = inet_addr(ECPRI_BOARD_ADDR);
    // The source and sink tables get identical endpoints. Entry 0 takes the 6000 port and entry 1
    // the channel 0 IQ port; later entries are not filled here.
    for (xports_st *side : {drv.src_xports, drv.snk_xports}) {
        set_endpoints(side[0], host, kRtcPort, board, kRtcPort);
        set_endpoints(side[1], host, kIqPortChannel0, board, kIqPortChannel0);
    }
    set_endpoints(drv.ctr_xports, host, kEtherbonePort, board, kEtherbonePort);
}

void link_channel_with_tick_rates(ecpri_driver_st &drv, int i) {
    ecpri::link_channel(drv, i);
    channel_st &ch = drv.block_node.channel[i];
    ch.rx_channel.tick_rate = kDefaultTickRate;
    ch.tx_channel.tick_rate = kDefaultTickRate;
}

void clear_credit(flowcontrol_credit_st &c) {
    c.num_pkt_send = 0;
    c.num_pkt_recv = 0;
    c.num_bytes_send = 0;
    c.num_bytes_recv = 0;
}

void set_sink(fc_sink_setting_st &s, uint8_t encnsumd, uint32_t byteprsp) {
    s.encnsumd = encnsumd;
    s.byteprsp = byteprsp;
    s.pktprsp = 1;
    s.errpolcy_wunb = 0;
    s.errpolcy_wunp = 1;
    s.errpolcy_pcon = 1;
    s.errpolcy_opkt = 1;
    s.enpktsync = 1;
    s.syncresved = 0;
}

void set_source(fc_source_setting_st &s, uint8_t window_enable, uint32_t windsize) {
    s.sfc_enable = 1;
    s.fc_ack_disable = 0;
    s.pkt_limit_enable = 0;
    s.window_enable = window_enable;
    s.windsize = windsize;
    s.pktlimit = 2;
}

// Both ends derive their ids from the channel index: channel 0 is 0xACE0 here and 0xBAD0 on the
// board, channel 1 would be 0xACE1 and 0xBAD1. channel_of finds a channel by crnt_src_id, so the
// ids must stay distinct.
void set_channel_values(channel_st &ch, int i) {
    ch.crnt_src_id = static_cast<uint16_t>(kHostIdBase + i);
    ch.rtc_slave.seq_num = 0;
    rtc_master_st &m = ch.rtc_master;
    m.seq_num = 0;
    m.noop = 0;
    m.rtc_type = 1;
    m.ack_plc = 0;
    m.lcknm = 0;
    m.reserve = 0;

    rx_channel_st &rx = ch.rx_channel;
    rx.prv_src_id = static_cast<uint16_t>(kBoardIdBase + i);
    rx.seq_num = 0;
    rx.flowcontrol_rsp.seq_num = 0;
    rx.flowcontrol_ack.seq_num = 0;
    clear_credit(rx.flowcontrol_credit);
    rx.mtu_size = kDefaultMtu;
    set_sink(rx.fc_sink_setting, 0, 0x4000);
    set_source(rx.fc_source_setting, 0, 0x10000);

    tx_channel_st &tx = ch.tx_channel;
    tx.next_dst_id = static_cast<uint16_t>(kBoardIdBase + i);
    tx.seq_num = 0;
    tx.flowcontrol_rsp.seq_num = 0;
    tx.flowcontrol_ack.seq_num = 0;
    tx.drop_next_tx_pkt = 0;
    clear_credit(tx.flowcontrol_credit);
    tx.mtu_size = kDefaultMtu;
    set_sink(tx.fc_sink_setting, 1, 0x2000);
    set_source(tx.fc_source_setting, 1, 0x20000);
}

// Integer arithmetic throughout, with the remainder dropped. With the defaults, 125000000 / 1000 *
// 16 / 8192 gives 244, and a factor of 32 gives 488. The mtu must not be 0, and the result must
// fit 16 bits.
uint16_t queue_depth(uint32_t tick_rate, uint32_t per_ms_factor, uint16_t mtu) {
    return static_cast<uint16_t>(((tick_rate / 1000u) * per_ms_factor) / mtu);
}

}  // namespace

extern "C" {

int ecpri_init_value(ecpri_driver_st *ecpri_driver_obj) {
    zflog_file_output_open(kLogFileName);

    ecpri_driver_st &drv = *ecpri_driver_obj;
    // The defaults of a running object would pull its settings and run flag away from under
    // its workers.
    if (ecpri::driver_started(&drv)) {
        fputs("ecpri_init_value: the driver is running, stop it first\n", stderr);
        return kRunning;
    }
    block_node_st &node = drv.block_node;
    drv.run_enable = 0;
    node.node_id = 0;
    node.n_channels = 1;
    node.active_txchn = 1;
    node.active_mmap = 0;
    node.rd_worker_index = 0;
    node.wr_worker_index = 0;
    // No transceiver until its initialisation succeeds: the radio calls refuse a null state.
    // One that an earlier bring-up of this object made is given back.
    ecpri::release_transceiver(node);

    set_addresses(drv);

    const int n = static_cast<int>(node.n_channels);
    for (int i = 0; i < n; ++i) {
        link_channel_with_tick_rates(drv, i);
    }
    for (int i = 0; i < n; ++i) {
        set_channel_values(node.channel[i], i);
    }
    for (int i = 0; i < n; ++i) {
        update_max_qunum(&node.channel[i]);
    }
    return 0;
}

int update_max_qunum(channel_st *driver_channel_ptnr) {
    rx_channel_st &rx = driver_channel_ptnr->rx_channel;
    tx_channel_st &tx = driver_channel_ptnr->tx_channel;
    if (rx.mtu_size == 0 || tx.mtu_size == 0) {
        printf("update_max_qunum: channel %d has an MTU of 0, queue depths left as they are\n",
               driver_channel_ptnr->channel_index);
        return kNoMtu;
    }
    rx.max_qunum = queue_depth(rx.tick_rate, 16, rx.mtu_size);
    tx.max_qunum = queue_depth(tx.tick_rate, 32, tx.mtu_size);
    return 0;
}

}  // extern "C"
