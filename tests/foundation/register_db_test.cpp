// The per-channel register database, including the blocking read with its deadline.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>

#include "ecpri_driver.h"
#include "timespec.h"

namespace {

// Runs the register database through its calls: insert, find by address, read, replace, delete,
// and a blocking read that waits until an entry's flags equal a wanted word or a deadline passes.
// Each test gets a new database from the fixture and fills it with entries built by reg. Failures
// come back as negative codes: -16 for a bad index or a full database, -10 for a lookup without a
// match or a wait that ran out, -17 for a delete. Where two threads take part, the writer follows
// each replace with a broadcast to wake the reader.
rtc_reg_st reg(uint32_t addr, uint32_t data = 0, uint32_t flags = 0) {
    rtc_reg_st r{};
    r.addr = addr;
    r.data = data;
    r.flags = flags;
    return r;
}

// Gives an absolute time on the real-time clock, not a duration; a negative ms yields a deadline
// that has already passed.
timespec deadline_in_ms(long ms) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return timespec_add(now, timespec_from_ms(ms));
}

class RegisterDb : public testing::Test {
  protected:
    void SetUp() override { db_ = createRegDB(); }
    void TearDown() override { destroyRegDB(db_); }
    regsdb_st *db_ = nullptr;
};

TEST_F(RegisterDb, NewDatabaseIsEmpty) {
    rtc_reg_st out = reg(0x55);
    EXPECT_EQ(db_->next_index, 0);
    EXPECT_EQ(findindexRegDB(db_, reg(0xA31D3)), -10);
    EXPECT_EQ(readRegDB(db_, &out, 0), -16);
    EXPECT_EQ(replaceRegDB(db_, reg(1), 0), -16);
    // With the deadline due at once, -16 rather than -10 shows that a bad index is reported ahead
    // of a time-out.
    EXPECT_EQ(readRegBlkDB(db_, &out, 0, 0, deadline_in_ms(0)), -16);
    EXPECT_EQ(out.addr, 0x55u);  // untouched
}

TEST_F(RegisterDb, HoldsTwentyEntries) {
    for (uint32_t i = 0; i < 20; ++i) {
        ASSERT_EQ(insertRegDB(db_, reg(0xFBD00 + i, i)), 0);
    }
    EXPECT_EQ(insertRegDB(db_, reg(0xFFFFF)), -16);
    EXPECT_EQ(db_->next_index, 20);
    EXPECT_EQ(findindexRegDB(db_, reg(0xFFFFF)), -10);
    rtc_reg_st out{};
    EXPECT_EQ(readRegDB(db_, &out, 19), 0);
    // The last valid index is 19: 0xFBD00 + 19 is 0xFBD13.
    EXPECT_EQ(out.addr, 0xFBD13u);
    EXPECT_EQ(readRegDB(db_, &out, 20), -16);
}

TEST_F(RegisterDb, LookupComparesTheWholeAddressAndTakesTheLastMatch) {
    insertRegDB(db_, reg(0xA31D3, 1));
    insertRegDB(db_, reg(0xB27EC, 2));
    insertRegDB(db_, reg(0xA31D3, 3));
    insertRegDB(db_, reg(0x1A31D3, 4));  // differs above the 20 wire bits
    struct Case {
        uint32_t addr;
        int index;
    };
    // 0xA31D3 was inserted at indices 0 and 2, and the later one wins. 0x1A31D3 has the same low
    // 20 bits but is found separately at index 3.
    const Case cases[] = {{0xA31D3, 2}, {0xB27EC, 1}, {0x1A31D3, 3}, {0xFBD17, -10}};
    for (const Case &c : cases) {
        rtc_reg_st key = reg(c.addr, 99, 7);  // other fields take no part
        EXPECT_EQ(findindexRegDB(db_, key), c.index) << std::hex << c.addr;
    }
}

TEST_F(RegisterDb, ReplaceOverwritesAndReadCopiesOut) {
    insertRegDB(db_, reg(0xB27EC, 1, 1));
    rtc_reg_st r = reg(0xB27EC, 0xDEAD, 3);
    r.with_time = 1;
    r.time_stamp = 0x1122334455667788ull;
    r.status = 6;
    r.statics.naccess = 9;
    EXPECT_EQ(replaceRegDB(db_, r, 0), 0);
    EXPECT_EQ(replaceRegDB(db_, r, 1), -16);
    rtc_reg_st out{};
    ASSERT_EQ(readRegDB(db_, &out, 0), 0);
    EXPECT_EQ(out.data, 0xDEADu);
    EXPECT_EQ(out.flags, 3u);
    EXPECT_EQ(out.time_stamp, 0x1122334455667788ull);
    EXPECT_EQ(out.statics.naccess, 9u);
    out.data = 0;  // a copy: the entry stays
    readRegDB(db_, &out, 0);
    EXPECT_EQ(out.data, 0xDEADu);
}

TEST_F(RegisterDb, DeleteIsNotSupported) {
    insertRegDB(db_, reg(0xA31D3, 5));
    EXPECT_EQ(deleteRegDB(db_, 0), -17);
    EXPECT_EQ(deleteRegDB(db_, 7), -17);
    EXPECT_EQ(db_->next_index, 1);
    EXPECT_EQ(findindexRegDB(db_, reg(0xA31D3)), 0);
}

TEST_F(RegisterDb, BlockingReadReturnsAtOnceWhenFlagsAlreadyMatch) {
    insertRegDB(db_, reg(0xA31D3, 7, 3));
    rtc_reg_st out{};
    // A deadline already passed would give -10 if the read waited at all.
    EXPECT_EQ(readRegBlkDB(db_, &out, 0, 3, deadline_in_ms(-1000)), 0);
    EXPECT_EQ(out.data, 7u);
}

TEST_F(RegisterDb, BlockingReadComparesTheWholeFlagsWord) {
    insertRegDB(db_, reg(0xA31D3, 7, 3));
    rtc_reg_st out{};
    // Flags 3 contain the wanted bit 1, but 3 is not equal to 1, so the read waits out its 20 ms.
    EXPECT_EQ(readRegBlkDB(db_, &out, 0, 1, deadline_in_ms(20)), -10);  // bit set, word differs
    EXPECT_EQ(out.flags, 3u);
}

TEST_F(RegisterDb, BlockingReadGivesTheEntryAsItStandsAtTheDeadline) {
    insertRegDB(db_, reg(0xA31D3, 7, 1));
    rtc_reg_st out{};
    EXPECT_EQ(readRegBlkDB(db_, &out, 0, 3, deadline_in_ms(50)), -10);
    EXPECT_EQ(out.addr, 0xA31D3u);
    EXPECT_EQ(out.data, 7u);
    EXPECT_EQ(out.flags, 1u);
}

TEST_F(RegisterDb, BlockingReadWakesForTheWriterOfTheWantedFlags) {
    insertRegDB(db_, reg(0xA31D3, 7, 1));
    std::atomic<bool> reader_started{false};
    std::thread waker([&] {
        while (!reader_started) {
            std::this_thread::yield();
        }
        // A broadcast with the flags unchanged keeps the reader waiting.
        broadcastRegDB(db_);
        // Flags 2 are still not the wanted 3, so the reader must sleep on; a return at this point
        // would show data 8 instead of 9.
        replaceRegDB(db_, reg(0xA31D3, 8, 2), 0);
        broadcastRegDB(db_);
        replaceRegDB(db_, reg(0xA31D3, 9, 3), 0);
        broadcastRegDB(db_);
    });
    rtc_reg_st out{};
    // The flag goes up before the read starts, so the waker may finish before the reader ever
    // waits. The result is the same, because flags that already match end the read at once.
    reader_started = true;
    const int rc = readRegBlkDB(db_, &out, 0, 3, deadline_in_ms(10000));
    waker.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out.data, 9u);
    EXPECT_EQ(out.flags, 3u);
}

TEST_F(RegisterDb, CancelledBlockingReaderGivesTheMutexBack) {
    insertRegDB(db_, reg(0xA31D3, 7, 1));
    struct Arg {
        regsdb_st *db;
        std::atomic<bool> started{false};
    } arg{db_};
    pthread_t reader;
    pthread_create(
        &reader, nullptr,
        [](void *p) -> void * {
            auto *a = static_cast<Arg *>(p);
            rtc_reg_st out{};
            a->started = true;
            readRegBlkDB(a->db, &out, 0, 3, deadline_in_ms(60000));
            return nullptr;
        },
        &arg);
    while (!arg.started) {
        std::this_thread::yield();
    }
    // A thread cancelled inside a condition wait takes the mutex again before its cleanup handlers
    // run, so one of them has to release it. The join must follow before arg goes out of scope,
    // since the reader uses it.
    pthread_cancel(reader);
    pthread_join(reader, nullptr);
    EXPECT_EQ(insertRegDB(db_, reg(0xB27EC)), 0);  // would hang on a mutex left locked
}

}  // namespace
