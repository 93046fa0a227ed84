// Look-up and append of register-database entries, for the steps that hold the database's
// mutex: the database's own operations and the real-time-control slave's read-modify-writes.
#pragma once

#include <stdint.h>

#include "ecpri_dev_type.h"

namespace ecpri::regdb {

// Entries in use. The database's reads test an index against it before they lock while a
// writer may append, so it is read and written atomically.
inline uint16_t entries_in_use(const regsdb_st &db) {
    return __atomic_load_n(&db.next_index, __ATOMIC_ACQUIRE);
}

// Index of the last entry in use with this address (all 32 bits compared), or -1.
inline int last_index_of(const regsdb_st &db, uint32_t addr) {
    int found = -1;
    for (uint16_t i = 0; i < db.next_index; ++i) {
        if (db.rtcs_reg[i].addr == addr) {
            found = i;
        }
    }
    return found;
}

// Appends an entry; false, with nothing changed, when every entry is in use.
inline bool append(regsdb_st &db, const rtc_reg_st &entry) {
    if (db.next_index >= ECPRI_REGDB_SIZE) {
        return false;
    }
    db.rtcs_reg[db.next_index] = entry;
    __atomic_store_n(&db.next_index, static_cast<uint16_t>(db.next_index + 1), __ATOMIC_RELEASE);
    return true;
}

}  // namespace ecpri::regdb
