#include "driver_channels.h"

#include <pthread.h>

#include <cstdlib>

#include "ecpri_driver.h"
#include "ecpri_driver/queue_handoff.h"

namespace fuzz {

DriverChannels::DriverChannels(uint32_t n)
    : drv_(static_cast<ecpri_driver_st *>(calloc(1, sizeof(ecpri_driver_st)))) {
    if (drv_ == nullptr || n > ECPRI_MAX_CHANNELS) {
        std::abort();
    }
    block_node_st &node = drv_->block_node;
    node.n_channels = n;
    pthread_mutex_init(&node.channelshared_mutex, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        channel_st &ch = node.channel[i];
        ch.channel_index = static_cast<int>(i);
        ch.ecpri_driver = drv_;
        ch.crnt_src_id = static_cast<uint16_t>(kHostIdBase + i);
        ch.rx_channel.prv_src_id = static_cast<uint16_t>(kBoardIdBase + i);
        ch.tx_channel.next_dst_id = static_cast<uint16_t>(kBoardIdBase + i);
        ch.rx_channel.crntchan = &ch;
        ch.tx_channel.crntchan = &ch;
    }
    drv_->run_enable = 1;
    reset();
}

DriverChannels::~DriverChannels() {
    release();
    pthread_mutex_destroy(&drv_->block_node.channelshared_mutex);
    free(drv_);
}

void DriverChannels::release() {
    block_node_st &node = drv_->block_node;
    for (uint32_t i = 0; i < node.n_channels; ++i) {
        regsdb_st *&db = node.channel[i].rtc_slave.regsdb;
        if (db != nullptr) {
            destroyRegDB(db);
            db = nullptr;
        }
    }
    Queue_ecpkt *&q = node.wr_worker.wrwk_all_queue;
    if (q != nullptr) {
        ecpri::drain_queue(q);
        destroyQueue_ecpkt(q);
        q = nullptr;
    }
}

void DriverChannels::reset() {
    release();
    block_node_st &node = drv_->block_node;
    for (uint32_t i = 0; i < node.n_channels; ++i) {
        channel_st &ch = node.channel[i];
        ch.rtc_slave.regsdb = createRegDB();
        ch.rx_channel.overflow_count = 0;
        ch.tx_channel.underflow_count = 0;
        ch.tx_channel.seq_num = 0;
        ch.tx_channel.flowcontrol_credit = {};
        ch.tx_channel.flowcontrol_rsp = {};
    }
    node.wr_worker.wrwk_all_queue = createQueue_ecpkt(64, "wrwk_all_queue");
}

bool DriverChannels::take_sent(ecpri_pkt_t *out) {
    Queue_ecpkt *q = drv_->block_node.wr_worker.wrwk_all_queue;
    if (q->front == nullptr) {
        return false;
    }
    *out = ecpri::pop_front(q);
    return true;
}

}  // namespace fuzz
