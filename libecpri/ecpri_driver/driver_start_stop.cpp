// Driver start and stop: the staging buffers, queues and register databases, the transports
// and the worker threads of a driver object.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include "channel_links.h"
#include "ecpri_driver.h"
#include "ecpri_worker_state.h"
#include "queue_handoff.h"
#include "started_drivers.h"
#include "worker_lock.h"

namespace {

constexpr useconds_t kStopPauseUs = 100000;
constexpr int kAlreadyRunning = -16;
constexpr int kCannotServe = -22;

void allocate_staging_buffers(ecpri_driver_st &drv, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        rx_channel_st &rx = drv.block_node.channel[i].rx_channel;
        rx.buf_rd = drv.block_node.active_mmap
                        ? nullptr
                        : static_cast<uint8_t *>(malloc(ECPRI_RX_STAGING_SIZE));
        rx.buf_rd_byte_offset = 0;
        rx.buf_rd_byte_length = 0;
    }
}

void free_staging_buffers(ecpri_driver_st &drv, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        rx_channel_st &rx = drv.block_node.channel[i].rx_channel;
        if (!drv.block_node.active_mmap) {
            free(rx.buf_rd);
        }
        rx.buf_rd = nullptr;
    }
}

void create_queues(ecpri_driver_st &drv, uint32_t n) {
    block_node_st &node = drv.block_node;
    node.rd_worker.rdwk_rtcreq_queue = createQueue_ecpkt(4, "rdwk_rtcreq_queue");
    node.rd_worker.rdwk_rtcack_queue = createQueue_ecpkt(4, "rdwk_rtcack_queue");
    for (uint32_t i = 0; i < n; ++i) {
        const int c = static_cast<int>(i);
        node.rd_worker.rdwk_fca_iq_queue[i] = createQueue_ecpkt(4, "rdwk_fca_iq_queue[%d]", c);
        node.rd_worker.rdwk_fcresp_queue[i] = createQueue_ecpkt(4, "rdwk_fcresp_queue[%d]", c);
    }
    node.wr_worker.wrwk_all_queue = createQueue_ecpkt(4, "wrwk_all_queue");
    for (uint32_t i = 0; i < n; ++i) {
        node.wr_worker.txrb_queue[i] = createQueue_ecpkt(8, "txrb_queue[%d]", static_cast<int>(i));
    }
    for (uint32_t i = 0; i < n; ++i) {
        channel_st &ch = node.channel[i];
        const int c = static_cast<int>(i);
        ch.rtc_master.rtcack_queue = createQueue_ecpkt(4, "rtcack_queue[%d]", c);
        ch.rtc_master.rtcreq_queue = createQueue_ecpkt(4, "rtcreq_queue[%d]", c);
        ch.rtc_slave.regsdb = createRegDB();
        ch.rx_channel.rxstream_worker.rxiqpkt_queue = createQueue_ecpkt(14, "rxiqpkt_queue[%d]", c);
        ch.tx_channel.txstream_worker.txiqpkt_queue = createQueue_ecpkt(30, "txiqpkt_queue[%d]", c);
    }
}

// Every queue and database of the object, in the order the stop wakes and destroys them.
template <typename QueueFn, typename DbFn>
void for_each_container(ecpri_driver_st &drv, uint32_t n, bool acks_first, QueueFn on_queue,
                        DbFn on_db) {
    block_node_st &node = drv.block_node;
    if (acks_first) {
        on_queue(node.rd_worker.rdwk_rtcack_queue);
        on_queue(node.rd_worker.rdwk_rtcreq_queue);
    } else {
        on_queue(node.rd_worker.rdwk_rtcreq_queue);
        on_queue(node.rd_worker.rdwk_rtcack_queue);
    }
    for (uint32_t i = 0; i < n; ++i) {
        on_queue(node.rd_worker.rdwk_fca_iq_queue[i]);
        on_queue(node.rd_worker.rdwk_fcresp_queue[i]);
    }
    on_queue(node.wr_worker.wrwk_all_queue);
    for (uint32_t i = 0; i < n; ++i) {
        on_queue(node.wr_worker.txrb_queue[i]);
    }
    for (uint32_t i = 0; i < n; ++i) {
        channel_st &ch = node.channel[i];
        on_queue(ch.rtc_master.rtcack_queue);
        on_queue(ch.rtc_master.rtcreq_queue);
        on_db(ch.rtc_slave.regsdb);
        on_queue(ch.rx_channel.rxstream_worker.rxiqpkt_queue);
        on_queue(ch.tx_channel.txstream_worker.txiqpkt_queue);
    }
}

// Wakes every waiter so that it sees the cleared run flag. The broadcasts are made under each
// queue's mutex, so that no waiter that has just tested its queue misses them.
void wake_every_waiter(ecpri_driver_st &drv, uint32_t n) {
    for_each_container(
        drv, n, true,
        [](Queue_ecpkt *q) {
            ecpri::HeldLock lock(q);
            pthread_cond_broadcast(&q->moreq_cond);
            pthread_cond_broadcast(&q->lessq_cond);
        },
        [](regsdb_st *db) {
            ecpri::HeldLock lock(db->mutex);
            pthread_cond_broadcast(&db->more);
            pthread_cond_broadcast(&db->less);
        });
}

void free_queued_samples(ecpri_driver_st &drv, uint32_t n) {
    block_node_st &node = drv.block_node;
    auto drain = [](Queue_ecpkt *q) {
        ecpri::HeldLock lock(q);
        ecpri::drain_queue(q);
    };
    for (uint32_t i = 0; i < n; ++i) {
        drain(node.channel[i].rx_channel.rxstream_worker.rxiqpkt_queue);
        drain(node.channel[i].tx_channel.txstream_worker.txiqpkt_queue);
        drain(node.rd_worker.rdwk_fca_iq_queue[i]);
    }
    drain(node.wr_worker.wrwk_all_queue);
    for (uint32_t i = 0; i < n; ++i) {
        drain(node.wr_worker.txrb_queue[i]);
    }
}

void destroy_containers(ecpri_driver_st &drv, uint32_t n) {
    for_each_container(
        drv, n, false,
        [](Queue_ecpkt *&q) {
            destroyQueue_ecpkt(q);
            q = nullptr;
        },
        [](regsdb_st *&db) {
            destroyRegDB(db);
            db = nullptr;
        });
}

// The stream transports a start with n channels opens: 0 .. n.
uint32_t last_stream_transport(uint32_t n) {
    return std::min<uint32_t>(n, ECPRI_MAX_XPORTS - 1);
}

// The send and receive records of a transport share one socket: close it once.
void close_stream_sockets(ecpri_driver_st &drv, uint32_t n) {
    for (uint32_t k = 0; k <= last_stream_transport(n); ++k) {
        if (drv.src_xports[k].sockfd >= 0) {
            close(drv.src_xports[k].sockfd);
        }
        drv.src_xports[k].sockfd = -1;
        drv.snk_xports[k].sockfd = -1;
    }
}

// The receive slots that the transport set-up allocated (and the packet reader replaced as
// packets took theirs): each start allocates its own, so the stop gives these back.
void release_receive_slots(ecpri_driver_st &drv, uint32_t n) {
    for (uint32_t k = 0; k <= last_stream_transport(n); ++k) {
        for (xports_st *x : {&drv.src_xports[k], &drv.snk_xports[k]}) {
            for (unsigned char *&b : x->buf_rds) {
                free(b);
                b = nullptr;
            }
        }
    }
}

// A transport record that names no peer, or no port on either end, cannot carry a channel.
const char *transport_fault(const xports_st &x) {
    if (x.me_port == 0 || x.other_port == 0) {
        return "has no port";
    }
    if (x.other_ipaddr == 0) {
        return "has no board address";
    }
    return nullptr;
}

// False, after a line naming what is missing, when a configured channel or its transport
// cannot be served: a transport without addresses would be bound to any address and port 0,
// and a half without an MTU can give no queue-depth figure nor packet size.
bool channels_servable(const ecpri_driver_st &drv, uint32_t n) {
    for (uint32_t k = 0; k <= last_stream_transport(n); ++k) {
        for (const xports_st *x : {&drv.src_xports[k], &drv.snk_xports[k]}) {
            if (const char *fault = transport_fault(*x)) {
                fprintf(stderr, "ecpri_run_proc: transport %u %s, not started\n", k, fault);
                return false;
            }
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const channel_st &ch = drv.block_node.channel[i];
        if (ch.rx_channel.mtu_size == 0 || ch.tx_channel.mtu_size == 0) {
            fprintf(stderr, "ecpri_run_proc: channel %u has an MTU of 0, not started\n", i);
            return false;
        }
    }
    return true;
}

// Starts one worker; its handle is stored in the object and kept for the stop when the
// thread was created.
void start_worker(std::vector<pthread_t> &started, pthread_t *handle, void *(*body)(void *),
                  void *arg) {
    if (pthread_create(handle, nullptr, body, arg) == 0) {
        started.push_back(*handle);
    }
}

std::vector<pthread_t> start_workers(ecpri_driver_st &drv, uint32_t n) {
    block_node_st &node = drv.block_node;
    std::vector<pthread_t> started;
    start_worker(started, &node.rd_worker.worker_id[0], rd_worker, &drv);
    start_worker(started, &node.wr_worker.worker_id[0], wr_worker, &drv);
    start_worker(started, &node.rtc_master_rworker_id, rtc_master_rworker, &drv);
    start_worker(started, &node.rtc_slave_worker_id, rtc_slave_worker, &drv);
    for (uint32_t i = 0; i < n; ++i) {
        channel_st &ch = node.channel[i];
        start_worker(started, &ch.rtc_master.sworker_id, rtc_master_sworker, &ch);
    }
    return started;
}

// Cancels the workers in their start order and waits until each has ended.
void end_workers(const std::vector<pthread_t> &threads) {
    for (pthread_t t : threads) {
        pthread_cancel(t);
    }
    for (pthread_t t : threads) {
        pthread_join(t, nullptr);
    }
}

}  // namespace

extern "C" {

int32_t transport_init(const char *device_name, ecpri_driver_st *ecpri_driver_obj) {
    // A bring-up tried again on the same object (after a failed board check, say) starts
    // afresh: what the earlier start left running is stopped first, so that no second set of
    // workers, queues and sockets is made beside it.
    if (ecpri::driver_started(ecpri_driver_obj)) {
        puts("transport_init: driver running, stopping it before the new start");
        ecpri_stop_proc(ecpri_driver_obj);
    }
    ecpri_init_value(ecpri_driver_obj);
    ecpri_run_proc(ecpri_driver_obj, device_name);
    return 1;
}

int ecpri_run_proc(ecpri_driver_st *ecpri_driver_obj, const char *device_name) {
    ecpri_driver_st &drv = *ecpri_driver_obj;
    // A second start would create a second set of queues, sockets and workers over the first.
    if (ecpri::driver_started(&drv)) {
        fputs("ecpri_run_proc: the driver is already running, stop it first\n", stderr);
        return kAlreadyRunning;
    }
    const uint32_t n = ecpri::configured_channels(drv);
    if (!channels_servable(drv, n)) {
        return kCannotServe;
    }
    // Channels raised above the defaults' one carry the caller's values; the links between the
    // records are the driver's own.
    for (uint32_t i = 0; i < n; ++i) {
        ecpri::link_channel(drv, static_cast<int>(i));
    }
    ecpri::set_driver_running(drv, true);
    allocate_staging_buffers(drv, n);
    create_queues(drv, n);
    ecpri_transport_init(ecpri_driver_obj, device_name);
    pthread_mutex_init(&drv.block_node.channelshared_mutex, nullptr);
    ecpri::remember_started(&drv, {start_workers(drv, n), n});
    return 0;
}

int ecpri_stop_proc(ecpri_driver_st *ecpri_driver_obj) {
    ecpri_driver_st &drv = *ecpri_driver_obj;
    const std::optional<ecpri::StartedDriver> started = ecpri::forget_started(&drv);
    if (!started) {
        return 0;
    }
    // Everything below follows what the start set up, whatever the object's fields say now.
    const uint32_t n = started->channels;
    ecpri::set_driver_running(drv, false);
    usleep(kStopPauseUs);
    free_staging_buffers(drv, n);
    wake_every_waiter(drv, n);
    usleep(kStopPauseUs);
    end_workers(started->workers);
    free_queued_samples(drv, n);
    destroy_containers(drv, n);
    close_stream_sockets(drv, n);
    release_receive_slots(drv, n);
    // A later start numbers its workers afresh, so that they work on transport 0 again.
    drv.block_node.rd_worker_index = 0;
    drv.block_node.wr_worker_index = 0;
    pthread_mutex_destroy(&drv.block_node.channelshared_mutex);
    return 0;
}

}  // extern "C"
