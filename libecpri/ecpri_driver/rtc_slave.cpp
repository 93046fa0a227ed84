// Real-time-control slave: applies the board's register requests to the channels' register
// databases, runs the entries' callbacks and acknowledges each request unless it asks for no
// acknowledgement; and the host's registration and reads of those entries.
#include <errno.h>

#include "ecpri_driver.h"
#include "ecpri_worker_state.h"
#include "queue_handoff.h"
#include "register_entries.h"
#include "rtc_slave_request.h"
#include "worker_lock.h"

namespace {

constexpr uint32_t kNewData = 1;
constexpr uint32_t kCallOnRead = 2;
constexpr uint32_t kCallOnWrite = 4;
constexpr int kNotFound = -16;

// One channel's register database under its mutex, so that a look-up, an update and a
// write-back of an entry form one step. Entries are only appended and never move.
class LockedDb {
  public:
    explicit LockedDb(regsdb_st &db) : db_(db), lock_(db.mutex) {}

    // The last entry with this address, as the database's own look-up takes it.
    rtc_reg_st *find(uint32_t addr) {
        const int i = ecpri::regdb::last_index_of(db_, addr);
        return i >= 0 ? &db_.rtcs_reg[i] : nullptr;
    }

    bool append(const rtc_reg_st &entry) { return ecpri::regdb::append(db_, entry); }

    // Waits on the database's condition until woken or the deadline; false at the deadline
    // (or for a deadline the wait cannot use).
    bool wait_until(const timespec &deadline) { return lock_.wait_until(db_.more, deadline) == 0; }

  private:
    regsdb_st &db_;
    ecpri::HeldLock lock_;
};

// The database of the channel with the record's index, or none for an index out of range or
// a driver that is not running.
regsdb_st *database_of(const channel_st *driver_channel_ptnr) {
    const channel_st *ch = ecpri::indexed_channel(*driver_channel_ptnr);
    return ch != nullptr ? ch->rtc_slave.regsdb : nullptr;
}

// Runs `use` on the entry with this address of the channel's database, under the database's
// mutex; kNotFound when there is no such database or entry.
template <typename Use>
int with_entry(const channel_st *driver_channel_ptnr, uint32_t addr, Use &&use) {
    regsdb_st *db = database_of(driver_channel_ptnr);
    if (db == nullptr) {
        return kNotFound;
    }
    LockedDb locked(*db);
    rtc_reg_st *entry = locked.find(addr);
    if (entry == nullptr) {
        return kNotFound;
    }
    return use(locked, *entry);
}

// A host read: the entry as stored, after which the board's new data counts as seen.
void take_entry(rtc_reg_st &entry, rtc_reg_st *out) {
    *out = entry;
    entry.flags &= ~kNewData;
}

// The callback to run once the entry is written back and the database is unlocked.
struct PendingCall {
    RtcOpHandler handler = nullptr;
    uint32_t data = 0;
};

struct Reply {
    uint32_t addr;
    uint32_t data;
};

uint32_t callback_bits(uint8_t opcode) {
    switch (opcode) {
        case ECPRI_RTC_OP_READ:
            return kCallOnRead;
        case ECPRI_RTC_OP_WRITE:
            return kCallOnWrite;
        default:
            return kCallOnRead | kCallOnWrite;
    }
}

// Applies one board read, write or write-read to the database in one step.
PendingCall apply_request(regsdb_st &db, const pkt_rtc_t &req, Reply &reply) {
    LockedDb locked(db);
    rtc_reg_st *entry = locked.find(req.addr);
    if (entry == nullptr) {
        rtc_reg_st fresh{};
        fresh.addr = req.addr;
        fresh.data = req.data_word;
        fresh.flags = kNewData;
        locked.append(fresh);  // a full database keeps nothing; the request is still answered
        return {};
    }
    if (req.opcode != ECPRI_RTC_OP_READ) {
        entry->data = req.data_word;
    } else {
        reply = {entry->addr, entry->data};
    }
    entry->flags |= kNewData;
    PendingCall call;
    if ((entry->flags & callback_bits(req.opcode)) != 0) {
        call = {entry->rtc_handler, entry->data};
    }
    return call;
}

void handle_request(ecpri_driver_st &drv, channel_st &ch, const ecpri_pkt_t &req) {
    const pkt_rtc_t &r = req.pkt_rtc;
    const uint64_t time_stamp = req.ec_cmnh.time_stamp ? r.time_stamp : 0;
    Reply reply{r.addr, r.data_word};
    const bool known_opcode = r.opcode >= ECPRI_RTC_OP_WRITE && r.opcode <= ECPRI_RTC_OP_WRITE_READ;
    if (r.opcode != 0) {
        regsdb_st *db = ch.rtc_slave.regsdb;
        if (known_opcode) {
            const PendingCall call = apply_request(*db, r, reply);
            if (call.handler != nullptr) {
                call.handler(&ch, call.data, time_stamp);
            }
        }
        broadcastRegDB(db);
    }
    if (r.ack_plc != 0) {
        return;
    }
    ecpri_pkt_t ack = req;
    ack.ec_cmnh.c_ack = 1;
    ack.pkt_rtc.dstid = r.srcid;
    ack.pkt_rtc.srcid = r.dstid;
    ack.pkt_rtc.ack_plc = 0;
    ack.pkt_rtc.status = 0;
    ack.pkt_rtc.addr = reply.addr;
    ack.pkt_rtc.data_word = reply.data;
    ecpri::post_packet(drv.block_node.wr_worker.wrwk_all_queue, ack);
}

}  // namespace

namespace ecpri {

void handle_slave_request(ecpri_driver_st &drv, const ecpri_pkt_t &req) {
    const int i = channel_of(drv, req.pkt_rtc.dstid);
    if (i >= 0) {
        handle_request(drv, drv.block_node.channel[i], req);
    }
}

}  // namespace ecpri

extern "C" {

void *rtc_slave_worker(void *arg) {
    auto &drv = *static_cast<ecpri_driver_st *>(arg);
    thread_configure("rtc_slave_worker");
    pthread_cleanup_push(exiting_rtc_slave_worker, arg);
    ecpri_pkt_t req;
    while (ecpri::take_packet(drv.block_node.rd_worker.rdwk_rtcreq_queue, drv, &req) &&
           ecpri::driver_running(drv)) {
        ecpri::handle_slave_request(drv, req);
    }
    pthread_cleanup_pop(0);
    return nullptr;
}

void exiting_rtc_slave_worker(void *) {
    ecpri::release_held_lock();
}

int rtc_slave_add_dbreg(channel_st *driver_channel_ptnr, rtc_reg_st rtcs_reg) {
    regsdb_st *db = database_of(driver_channel_ptnr);
    if (db == nullptr) {
        return kNotFound;
    }
    LockedDb locked(*db);
    if (rtc_reg_st *entry = locked.find(rtcs_reg.addr)) {
        *entry = rtcs_reg;
        return 0;
    }
    return locked.append(rtcs_reg) ? 0 : kNotFound;
}

int rtc_slave_read_dbreg_nb(channel_st *driver_channel_ptnr, rtc_reg_st *rtcs_reg) {
    return with_entry(driver_channel_ptnr, rtcs_reg->addr, [&](LockedDb &, rtc_reg_st &entry) {
        take_entry(entry, rtcs_reg);
        return 0;
    });
}

int rtc_slave_read_dbreg_blk(channel_st *driver_channel_ptnr, rtc_reg_st *rtcs_reg, uint32_t flags,
                             struct timespec ts) {
    return with_entry(
        driver_channel_ptnr, rtcs_reg->addr, [&](LockedDb &locked, rtc_reg_st &entry) {
            while (entry.flags != flags) {
                if (!locked.wait_until(ts)) {
                    *rtcs_reg = entry;  // the deadline passed: the entry as it stands, unchanged
                    return kNotFound;
                }
            }
            take_entry(entry, rtcs_reg);
            return 0;
        });
}

}  // extern "C"
