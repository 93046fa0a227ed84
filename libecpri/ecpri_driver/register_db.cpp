// The per-channel register database: 20 entries that are only appended, guarded by one mutex,
// with a condition on which a reader waits until an entry reaches a given state.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include "driver_assert.h"
#include "ecpri_driver.h"
#include "register_entries.h"

namespace {

constexpr int kNoSuchAddress = -10;
constexpr int kDeadlinePassed = -10;
constexpr int kOutOfRange = -16;
constexpr int kNotSupported = -17;

// Holds the database mutex for one operation; a cancelled waiter gives it back on unwind.
class DbLock {
  public:
    explicit DbLock(regsdb_st *rdb) : mutex_(&rdb->mutex) { pthread_mutex_lock(mutex_); }
    ~DbLock() { pthread_mutex_unlock(mutex_); }
    DbLock(const DbLock &) = delete;
    DbLock &operator=(const DbLock &) = delete;

  private:
    pthread_mutex_t *mutex_;
};

}  // namespace

extern "C" {

regsdb_st *createRegDB(void) {
    auto *rdb = static_cast<regsdb_st *>(calloc(1, sizeof(regsdb_st)));
    ECPRI_CHECK_RC(pthread_mutex_init_rc_errors(&rdb->mutex, nullptr));
    ECPRI_CHECK_RC(pthread_cond_init_rc_errors(&rdb->more, nullptr));
    ECPRI_CHECK_RC(pthread_cond_init_rc_errors(&rdb->less, nullptr));
    rdb->next_index = 0;
    return rdb;
}

int findindexRegDB(regsdb_st *rdb, rtc_reg_st rtcs_reg) {
    DbLock lock(rdb);
    const int found = ecpri::regdb::last_index_of(*rdb, rtcs_reg.addr);
    return found >= 0 ? found : kNoSuchAddress;
}

int readRegDB(regsdb_st *rdb, rtc_reg_st *rtcs_reg, uint16_t index) {
    // Entries are never removed, so an index once in use stays valid without the lock.
    if (index >= ecpri::regdb::entries_in_use(*rdb)) {
        return kOutOfRange;
    }
    DbLock lock(rdb);
    *rtcs_reg = rdb->rtcs_reg[index];
    return 0;
}

int insertRegDB(regsdb_st *rdb, rtc_reg_st rtcs_reg) {
    DbLock lock(rdb);
    return ecpri::regdb::append(*rdb, rtcs_reg) ? 0 : kOutOfRange;
}

int replaceRegDB(regsdb_st *rdb, rtc_reg_st rtcs_reg, uint16_t index) {
    DbLock lock(rdb);
    if (index >= rdb->next_index) {
        return kOutOfRange;
    }
    rdb->rtcs_reg[index] = rtcs_reg;
    return 0;
}

int broadcastRegDB(regsdb_st *rdb) {
    return pthread_cond_broadcast_rc_errors(&rdb->more);
}

int readRegBlkDB(regsdb_st *rdb, rtc_reg_st *rtcs_reg, uint16_t index, uint32_t flags,
                 struct timespec ts) {
    if (index >= ecpri::regdb::entries_in_use(*rdb)) {
        return kOutOfRange;
    }
    DbLock lock(rdb);
    int result = 0;
    while (rdb->rtcs_reg[index].flags != flags) {
        // A deadline the wait cannot use (its nanoseconds out of range) ends the wait as the
        // deadline does, instead of returning at once for ever.
        if (pthread_cond_timedwait(&rdb->more, &rdb->mutex, &ts) != 0) {
            result = kDeadlinePassed;
            break;
        }
    }
    *rtcs_reg = rdb->rtcs_reg[index];
    return result;
}

int deleteRegDB(regsdb_st *, uint16_t) {
    return kNotSupported;
}

void destroyRegDB(regsdb_st *rdb) {
    ECPRI_WAKE_AND_DESTROY(&rdb->more);
    ECPRI_WAKE_AND_DESTROY(&rdb->less);
    ECPRI_CHECK_RC(pthread_mutex_destroy(&rdb->mutex));
    free(rdb);
}

}  // extern "C"
