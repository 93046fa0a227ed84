// Driver start and stop: the staging buffers, queues and register databases, the transports
// and the worker threads of a driver object.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "ecpri_driver.h"
#include "ecpri_worker_state.h"
#include "queue_handoff.h"
#include "worker_lock.h"

namespace {

constexpr useconds_t kStopPauseUs = 100000;
constexpr int kAlreadyRunning = -16;

// The threads a start created, per driver object: the stop cancels and joins exactly these,
// never a handle whose creation failed.
struct StartedWorkers {
    // Serves only as a lookup key; the registry compares the address and does not read the object
    // through it.
    const ecpri_driver_st *drv;
    std::vector<pthread_t> threads;
};

// A function-local static is built on first use, and C++ makes that construction thread-safe, so a
// start or stop does not depend on the initialisation order of globals.
std::mutex &started_mutex() {
    static std::mutex m;
    return m;
}

std::vector<StartedWorkers> &started_registry() {
    static std::vector<StartedWorkers> registry;
    return registry;
}

void remember_started(const ecpri_driver_st *drv, std::vector<pthread_t> threads) {
    std::lock_guard<std::mutex> lock(started_mutex());
    started_registry().push_back({drv, std::move(threads)});
}

// Takes the entry out and hands its threads to the caller, so each handle is joined once. An
// object with no entry yields an empty list. The mutex is released on return, so the joins do not
// hold up starts or stops of other driver objects.
std::vector<pthread_t> forget_started(const ecpri_driver_st *drv) {
    std::lock_guard<std::mutex> lock(started_mutex());
    auto &reg = started_registry();
    auto it = std::find_if(reg.begin(), reg.end(),
                           [drv](const StartedWorkers &s) { return s.drv == drv; });
    if (it == reg.end()) {
        return {};
    }
    // The vector is moved out first because erase destroys the entry it belongs to.
    std::vector<pthread_t> threads = std::move(it->threads);
    reg.erase(it);
    return threads;
}

// In mmap mode the driver owns no staging buffer and the pointer stays null; otherwise each
// configured channel gets one of ECPRI_RX_STAGING_SIZE bytes. Zero offset and length mark it as
// holding nothing yet.
void allocate_staging_buffers(ecpri_driver_st &drv) {
    for (uint32_t i = 0; i < ecpri::configured_channels(drv); ++i) {
        rx_channel_st &rx = drv.block_node.channel[i].rx_channel;
        rx.buf_rd = drv.block_node.active_mmap
                        ? nullptr
                        : static_cast<uint8_t *>(malloc(ECPRI_RX_STAGING_SIZE));
        rx.buf_rd_byte_offset = 0;
        rx.buf_rd_byte_length = 0;
    }
}

void free_staging_buffers(ecpri_driver_st &drv) {
    for (uint32_t i = 0; i < ecpri::configured_channels(drv); ++i) {
        rx_channel_st &rx = drv.block_node.channel[i].rx_channel;
        // Only a buffer that came from malloc is freed. active_mmap must therefore keep the value
        // it had at the start until the stop has run.
        if (!drv.block_node.active_mmap) {
            free(rx.buf_rd);
        }
        rx.buf_rd = nullptr;
    }
}

// Must run before start_workers, whose threads use these queues. The per-channel queues carry the
// channel index in their names. A queue or database added here must also be added to
// for_each_container, or the stop will neither wake its waiters nor destroy it.
void create_queues(ecpri_driver_st &drv) {
    block_node_st &node = drv.block_node;
    const uint32_t n = ecpri::configured_channels(drv);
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
void for_each_container(ecpri_driver_st &drv, bool acks_first, QueueFn on_queue, DbFn on_db) {
    block_node_st &node = drv.block_node;
    const uint32_t n = ecpri::configured_channels(drv);
    // The flag swaps only these first two queues; the rest of the order is fixed. The callbacks
    // receive the pointer members themselves, not copies, which is how destroy_containers can set
    // them to null.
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
void wake_every_waiter(ecpri_driver_st &drv) {
    for_each_container(
        drv, true,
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

// An IQ packet refers to a separately allocated sample buffer, and destroying a queue frees only
// its nodes. These queues are therefore drained first, which frees the buffers of the packets
// still waiting in them.
void free_queued_samples(ecpri_driver_st &drv) {
    block_node_st &node = drv.block_node;
    const uint32_t n = ecpri::configured_channels(drv);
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

void destroy_containers(ecpri_driver_st &drv) {
    for_each_container(
        drv, false,
        [](Queue_ecpkt *&q) {
            destroyQueue_ecpkt(q);
            q = nullptr;
        },
        [](regsdb_st *&db) {
            destroyRegDB(db);
            db = nullptr;
        });
}

// The send and receive records of a transport share one socket: close it once.
void close_stream_sockets(ecpri_driver_st &drv) {
    // The bound is inclusive because transport 0 comes in addition to one per channel: with
    // n_channels at 1, transports 0 and 1 are closed. The cap keeps the index inside the tables.
    const uint32_t last = std::min<uint32_t>(drv.block_node.n_channels, ECPRI_MAX_XPORTS - 1);
    for (uint32_t k = 0; k <= last; ++k) {
        if (drv.src_xports[k].sockfd >= 0) {
            close(drv.src_xports[k].sockfd);
        }
        // Both records are marked closed, so a descriptor number that the system hands out again
        // is not closed by a later call.
        drv.src_xports[k].sockfd = -1;
        drv.snk_xports[k].sockfd = -1;
    }
}

// Starts one worker; its handle is stored in the object and kept for the stop when the
// thread was created.
void start_worker(std::vector<pthread_t> &started, pthread_t *handle, void *(*body)(void *),
                  void *arg) {
    if (pthread_create(handle, nullptr, body, arg) == 0) {
        started.push_back(*handle);
    }
}

// Four workers serve the whole driver and receive the driver object; one more per channel receives
// its channel. With one channel that makes five threads. The list is registered only after the
// last creation, for end_workers to collect.
void start_workers(ecpri_driver_st &drv) {
    block_node_st &node = drv.block_node;
    std::vector<pthread_t> started;
    start_worker(started, &node.rd_worker.worker_id[0], rd_worker, &drv);
    start_worker(started, &node.wr_worker.worker_id[0], wr_worker, &drv);
    start_worker(started, &node.rtc_master_rworker_id, rtc_master_rworker, &drv);
    start_worker(started, &node.rtc_slave_worker_id, rtc_slave_worker, &drv);
    for (uint32_t i = 0; i < ecpri::configured_channels(drv); ++i) {
        channel_st &ch = node.channel[i];
        start_worker(started, &ch.rtc_master.sworker_id, rtc_master_sworker, &ch);
    }
    remember_started(&drv, std::move(started));
}

// Cancels the workers in their start order and waits until each has ended.
void end_workers(const ecpri_driver_st &drv) {
    // All threads are cancelled before the first join, so they wind down side by side. The joins
    // matter to the caller: after them no worker can touch the queues that ecpri_stop_proc goes on
    // to destroy.
    const std::vector<pthread_t> threads = forget_started(&drv);
    for (pthread_t t : threads) {
        pthread_cancel(t);
    }
    for (pthread_t t : threads) {
        pthread_join(t, nullptr);
    }
}

}  // namespace

extern "C" {

// The defaults come first because the start reads them: the channel count sizes the queues,
// active_mmap decides on staging buffers and the endpoints describe the transports. The result is
// 1 in every case.
int32_t transport_init(const char *device_name, ecpri_driver_st *ecpri_driver_obj) {
    ecpri_init_value(ecpri_driver_obj);
    ecpri_run_proc(ecpri_driver_obj, device_name);
    return 1;
}

int ecpri_run_proc(ecpri_driver_st *ecpri_driver_obj, const char *device_name) {
    ecpri_driver_st &drv = *ecpri_driver_obj;
    // A second start would create a second set of queues, sockets and workers over the first.
    if (ecpri::driver_running(drv)) {
        fputs("ecpri_run_proc: the driver is already running, stop it first\n", stderr);
        return kAlreadyRunning;
    }
    // Set before any worker exists, because take_packet gives up as soon as it sees the flag
    // cleared.
    ecpri::set_driver_running(drv, true);
    allocate_staging_buffers(drv);
    create_queues(drv);
    ecpri_transport_init(ecpri_driver_obj, device_name);
    // Must precede start_workers: a starting read or write worker locks this mutex in
    // take_worker_number.
    pthread_mutex_init(&drv.block_node.channelshared_mutex, nullptr);
    start_workers(drv);
    return 0;
}

// Undoes ecpri_run_proc, and returns 0 without doing anything when the driver is not running.
// n_channels must not change between start and stop, since it decides which buffers, queues and
// sockets are released.
int ecpri_stop_proc(ecpri_driver_st *ecpri_driver_obj) {
    ecpri_driver_st &drv = *ecpri_driver_obj;
    if (!ecpri::driver_running(drv)) {
        return 0;
    }
    // Cleared before the wake-up, so that a waiter in take_packet finds it cleared and returns
    // instead of waiting again.
    ecpri::set_driver_running(drv, false);
    usleep(kStopPauseUs);
    free_staging_buffers(drv);
    wake_every_waiter(drv);
    // Gives the woken waiters 100 ms to leave by themselves before end_workers cancels the
    // threads.
    usleep(kStopPauseUs);
    end_workers(drv);
    // Comes after the joins, when no worker can add another packet, and before the queues are
    // destroyed.
    free_queued_samples(drv);
    destroy_containers(drv);
    close_stream_sockets(drv);
    // A later start numbers its workers afresh, so that they work on transport 0 again.
    drv.block_node.rd_worker_index = 0;
    drv.block_node.wr_worker_index = 0;
    // The workers lock this mutex, so it goes only after they have been joined. The next start
    // initialises it again.
    pthread_mutex_destroy(&drv.block_node.channelshared_mutex);
    return 0;
}

}  // extern "C"
