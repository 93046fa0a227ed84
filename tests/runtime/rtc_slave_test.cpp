// Real-time-control slave against the simulated board: the board's error reports stored in
// the channel's register database, the entries' callbacks, the acknowledgements, and the
// host's registration and reads of the entries.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "board_rig.h"
#include "timespec.h"

namespace {

using boardsim::ReportRequest;

constexpr uint8_t kArea = 42;
constexpr uint16_t kCore = 0xBAD0;
constexpr uint16_t kHost = 0xACE0;
constexpr uint32_t kTx = 0xB27EC;
constexpr uint32_t kRx = 0xA31D3;
// An upper limit for polling, not an expected duration: the wait ends as soon as the
// acknowledgement is there.
constexpr auto kAckWait = std::chrono::seconds(5);

struct Call {
    void *channel;
    uint32_t data;
    uint64_t time;
};

// Guards the list below, which the callback fills from the driver's side while the test thread
// reads and clears it.
std::mutex calls_mutex;
std::vector<Call> calls;

// Has the signature of an entry's callback. That signature offers no place for a pointer to the
// test, so the calls are collected in a global list.
void *record_call(void *channel, uint32_t data, uint64_t time) {
    std::lock_guard<std::mutex> lock(calls_mutex);
    calls.push_back({channel, data, time});
    return nullptr;
}

// Returns a copy, so that the assertions run without holding the lock and a further callback is
// not blocked by them.
std::vector<Call> recorded_calls() {
    std::lock_guard<std::mutex> lock(calls_mutex);
    return calls;
}

class RtcSlave : public testing::Test {
  protected:
    // The list outlives a single test, so it is emptied before each one. The table-driven test
    // also calls this between its rows.
    void SetUp() override {
        std::lock_guard<std::mutex> lock(calls_mutex);
        calls.clear();
    }
};

// Builds an entry for registration. In flags, 2 asks for the callback on a board read and 4 on a
// board write; bit 1 marks new data and is set when the board's request is applied.
rtc_reg_st entry(uint32_t addr, uint32_t flags, uint32_t data = 0,
                 RtcOpHandler handler = record_call) {
    rtc_reg_st r{};
    r.addr = addr;
    r.flags = flags;
    r.data = data;
    r.rtc_handler = handler;
    return r;
}

// Passes the return code through rc and returns the structure even on failure; it then still holds
// the requested address.
rtc_reg_st read_nb(channel_st *ch, uint32_t addr, int *rc) {
    rtc_reg_st r{};
    r.addr = addr;
    *rc = rtc_slave_read_dbreg_nb(ch, &r);
    return r;
}

// Makes an untimed write (opcode 1) unless told otherwise; the tests change further fields on the
// returned request.
ReportRequest report(uint32_t addr, uint32_t data, uint8_t opcode = 1) {
    ReportRequest r;
    r.addr = addr;
    r.data = data;
    r.opcode = opcode;
    return r;
}

// Sends a report and waits for the host's acknowledgement of it.
std::optional<boardsim::ReportAck> acknowledged(rt::Rig &rig, const ReportRequest &r) {
    boardsim::ErrorReporter &reports = rig.board().reports();
    // The sequence number ties the acknowledgement to this very report, so one for an earlier
    // report cannot satisfy the wait.
    const uint16_t seq = reports.send(r);
    if (!rt::eventually([&] { return reports.ack_for(seq).has_value(); }, kAckWait)) {
        return std::nullopt;
    }
    return reports.ack_for(seq);
}

// For each opcode and callback flag, checks the acknowledgement, the stored entry and the callback
// in turn.
TEST_F(RtcSlave, BoardRequestsUpdateTheEntryRunItsCallbackAndAreAcknowledged) {
    struct Case {
        const char *what;
        uint8_t opcode;
        uint32_t registered_flags;
        uint32_t stored, sent;
        bool timed;
        bool calls_back;
        uint32_t acked_data, data_after;
    };
    // A read answers with the stored 7 and ignores the 0x99 sent with it. A write-read stores the
    // sent value and counts as both kinds of access, so either flag alone triggers the callback.
    const Case cases[] = {
        {"write, callback on write", 1, 4, 0, 0x12, false, true, 0x12, 0x12},
        {"timed write, callback on write", 1, 4, 0, 0x34, true, true, 0x34, 0x34},
        {"write, callback on read only", 1, 2, 0, 0x12, false, false, 0x12, 0x12},
        {"read of 7, callback on read", 2, 2, 7, 0x99, false, true, 7, 7},
        {"read of 7, callback on write only", 2, 4, 7, 0x99, false, false, 7, 7},
        {"write-read, callback on read", 3, 2, 1, 0x56, false, true, 0x56, 0x56},
        {"write-read, callback on write", 3, 4, 1, 0x57, false, true, 0x57, 0x57},
    };
    rt::Rig rig(kArea, 1);
    // Starts one below because the loop increments first: the seven rows use 0xB27EC to 0xB27F2,
    // and no row sees an entry left by another.
    uint32_t addr = kTx - 1;  // one register per case, the first the TX report's
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ++addr;
        ASSERT_EQ(rtc_slave_add_dbreg(rig.channel(), entry(addr, c.registered_flags, c.stored)), 0);
        ReportRequest r = report(addr, c.sent, c.opcode);
        r.timed = c.timed;
        // Set for every row but meaningful only when timed is true; otherwise the callback must
        // receive time 0.
        r.time = 0x1122334455ull;
        const auto ack = acknowledged(rig, r);
        ASSERT_TRUE(ack.has_value());
        EXPECT_EQ(ack->dstid, kCore);  // ids swapped
        EXPECT_EQ(ack->srcid, kHost);
        EXPECT_EQ(ack->status, 0);
        EXPECT_EQ(ack->addr, addr);
        EXPECT_EQ(ack->data, c.acked_data);
        EXPECT_EQ(ack->opcode, c.opcode);
        EXPECT_EQ(ack->timed, c.timed);

        int rc = 0;
        const rtc_reg_st e = read_nb(rig.channel(), addr, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(e.data, c.data_after);
        // The board's access adds the new-data bit to the registered flags: 4 becomes 5 and 2
        // becomes 3.
        EXPECT_EQ(e.flags, c.registered_flags | 1);
        EXPECT_EQ(e.rtc_handler, record_call);

        // There is no further wait here, so the test counts on the callback having run before the
        // acknowledgement reached the board.
        const auto made = recorded_calls();
        if (c.calls_back) {
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(made[0].channel, rig.channel());
            EXPECT_EQ(made[0].data, c.data_after);
            EXPECT_EQ(made[0].time, c.timed ? r.time : 0);
        } else {
            EXPECT_TRUE(made.empty());
        }
    }
}

TEST_F(RtcSlave, RequestsNotAcknowledged) {
    rt::Rig rig(kArea, 20);
    ASSERT_EQ(rtc_slave_add_dbreg(rig.channel(), entry(kTx, 4)), 0);
    boardsim::ErrorReporter &reports = rig.board().reports();

    ReportRequest no_ack = report(kTx, 0x12);
    // A value of 1 asks the host not to acknowledge; the write itself must still take effect.
    no_ack.ack_plc = 1;
    const uint16_t no_ack_seq = reports.send(no_ack);
    ReportRequest unknown = report(kRx, 0x66);
    unknown.dstid = 0x1234;  // no channel's host id
    const uint16_t unknown_seq = reports.send(unknown);
    // The requests are handled in order, so once a later one is acknowledged the earlier ones
    // would have been too.
    ASSERT_TRUE(acknowledged(rig, report(0x777, 1)).has_value());

    EXPECT_FALSE(reports.ack_for(no_ack_seq).has_value());
    EXPECT_FALSE(reports.ack_for(unknown_seq).has_value());
    // The request without acknowledgement was applied all the same.
    int rc = 0;
    EXPECT_EQ(read_nb(rig.channel(), kTx, &rc).data, 0x12u);
    // The single call belongs to the write to kTx. The later report to 0x777 has no registered
    // entry and so no callback.
    ASSERT_EQ(recorded_calls().size(), 1u);
    // The one for no channel left no trace.
    read_nb(rig.channel(), kRx, &rc);
    EXPECT_EQ(rc, -16);
}

TEST_F(RtcSlave, UnregisteredAddressesMakeNewEntriesUntilTheDatabaseIsFull) {
    rt::Rig rig(kArea, 21);
    // The database holds 20 entries, so the reports for k = 0 to 19 fill it and the one for k = 20
    // finds no room.
    for (uint32_t k = 0; k < 21; ++k) {
        SCOPED_TRACE(k);
        const auto ack = acknowledged(rig, report(0x1000 + k, 0x100 + k));
        ASSERT_TRUE(ack.has_value());  // acknowledged whether stored or not
        EXPECT_EQ(ack->data, 0x100 + k);
    }
    for (uint32_t k = 0; k < 21; ++k) {
        SCOPED_TRACE(k);
        int rc = 0;
        const rtc_reg_st e = read_nb(rig.channel(), 0x1000 + k, &rc);
        if (k < 20) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(e.data, 0x100 + k);
            // An entry made by the board has only the new-data bit set and no handler, which is
            // why no calls are recorded in this test.
            EXPECT_EQ(e.flags, 1u);
            EXPECT_EQ(e.rtc_handler, nullptr);
        } else {
            EXPECT_EQ(rc, -16);
        }
    }
    // A full database refuses a registration of a new address.
    EXPECT_EQ(rtc_slave_add_dbreg(rig.channel(), entry(kTx, 4)), -16);
    EXPECT_TRUE(recorded_calls().empty());
}

TEST_F(RtcSlave, OpcodeZeroIsAcknowledgedAndLeavesTheDatabaseAlone) {
    rt::Rig rig(kArea, 22);
    // Flags 6 ask for a callback on both reads and writes, so treating opcode 0 as either would be
    // noticed.
    ASSERT_EQ(rtc_slave_add_dbreg(rig.channel(), entry(kTx, 6, 0x5)), 0);
    const auto ack = acknowledged(rig, report(kTx, 0x99, 0));
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->data, 0x99u);
    EXPECT_EQ(ack->addr, kTx);
    int rc = 0;
    const rtc_reg_st e = read_nb(rig.channel(), kTx, &rc);
    // The value sent, 0x99, is only echoed. The entry keeps 0x5, and its flags stay 6 without the
    // new-data bit.
    EXPECT_EQ(e.data, 0x5u);
    EXPECT_EQ(e.flags, 6u);
    EXPECT_TRUE(recorded_calls().empty());
}

TEST_F(RtcSlave, RegistrationReplacesABoardMadeEntryWhole) {
    rt::Rig rig(kArea, 23);
    // Leaves an entry with data 0x44, flags 1 and no handler for the registration to replace.
    ASSERT_TRUE(acknowledged(rig, report(kRx, 0x44)).has_value());
    ASSERT_EQ(rtc_slave_add_dbreg(rig.channel(), entry(kRx, 4, 0)), 0);
    int rc = 0;
    rtc_reg_st e = read_nb(rig.channel(), kRx, &rc);
    // The flags are 4 and not 5: registering overwrites the pending new-data bit and the old data
    // instead of merging with them.
    EXPECT_EQ(e.flags, 4u);
    EXPECT_EQ(e.data, 0u);
    ASSERT_TRUE(acknowledged(rig, report(kRx, 0x45)).has_value());
    ASSERT_EQ(recorded_calls().size(), 1u);
    EXPECT_EQ(recorded_calls()[0].data, 0x45u);
}

TEST_F(RtcSlave, NonBlockingReadClearsOnlyTheNewDataBitOfItsEntry) {
    rt::Rig rig(kArea, 24);
    ASSERT_EQ(rtc_slave_add_dbreg(rig.channel(), entry(kTx, 4)), 0);
    ASSERT_EQ(rtc_slave_add_dbreg(rig.channel(), entry(kRx, 4)), 0);
    ASSERT_TRUE(acknowledged(rig, report(kTx, 0x12)).has_value());
    ASSERT_TRUE(acknowledged(rig, report(kRx, 0x13)).has_value());
    int rc = 0;
    // The read returns the flags as they were before clearing, so the first gives 4 + 1 = 5 and
    // the second gives 4.
    EXPECT_EQ(read_nb(rig.channel(), kTx, &rc).flags, 5u);
    EXPECT_EQ(read_nb(rig.channel(), kTx, &rc).flags, 4u);
    EXPECT_EQ(rc, 0);
    // Still 5 after two reads of the other entry, so each read clears the bit of its own address
    // only.
    EXPECT_EQ(read_nb(rig.channel(), kRx, &rc).flags, 5u);
    EXPECT_EQ(read_nb(rig.channel(), 0x31337, &rc).addr, 0x31337u);
    EXPECT_EQ(rc, -16);
}

TEST_F(RtcSlave, BlockingReadWaitsForTheBoardsReport) {
    struct Case {
        const char *what;
        bool board_writes;
        int rc;
        uint32_t flags_after;
    };
    const Case cases[] = {{"board writes", true, 0, 4},
                          {"no write by the deadline", false, -16, 4}};
    uint8_t index = 30;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig per row, so that the second row starts without the report sent in the first.
        rt::Rig rig(kArea, index++);
        ASSERT_EQ(rtc_slave_add_dbreg(rig.channel(), entry(kTx, 4)), 0);
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        // The deadline is an absolute time 50 ms ahead. The sum can pass one second, for example
        // 980,000,000 + 50,000,000 = 1,030,000,000 ns, so it is normalised to a further second and
        // 30,000,000 ns.
        deadline.tv_nsec += 50 * 1000 * 1000;
        deadline = timespec_normalise(deadline);
        if (c.board_writes) {
            // The acknowledgement is not awaited, so the report may arrive before or during the
            // blocking read; both must give the same result.
            rig.board().reports().send(report(kTx, 0x21));
        }
        rtc_reg_st r{};
        r.addr = kTx;
        EXPECT_EQ(rtc_slave_read_dbreg_blk(rig.channel(), &r, 5, deadline), c.rc);
        EXPECT_EQ(r.addr, kTx);
        EXPECT_EQ(r.data, c.board_writes ? 0x21u : 0u);
        // After a report the caller sees the new-data bit (5) while the entry itself goes back to
        // 4. At the deadline the caller still receives the entry's unchanged contents.
        EXPECT_EQ(r.flags, c.board_writes ? 5u : 4u);
        int rc = 0;
        EXPECT_EQ(read_nb(rig.channel(), kTx, &rc).flags, c.flags_after);
    }
}

TEST_F(RtcSlave, HostCallsRefuseAChannelWithoutDatabase) {
    rt::Rig rig(kArea, 40);
    channel_st *outside = rig.channel(3);
    // Index 3 lies outside the rig's channels; index and driver are filled in by hand for the
    // calls to find them.
    outside->channel_index = 3;
    outside->ecpri_driver = rig.drv().get();
    rtc_reg_st r = entry(kTx, 4);
    EXPECT_EQ(rtc_slave_add_dbreg(outside, r), -16);
    EXPECT_EQ(rtc_slave_read_dbreg_nb(outside, &r), -16);
    rig.drv().stop();
    // After the stop even the valid channel is refused.
    EXPECT_EQ(rtc_slave_read_dbreg_nb(rig.channel(), &r), -16);
}

// Cases of their own loopback area.
constexpr uint8_t kOpcodeArea = 88;

// Opcodes beyond write-read are acknowledged with the request's own values and change no entry,
// registered or not.
TEST_F(RtcSlave, OpcodesFourToFifteenAreAcknowledgedAndChangeNothing) {
    rt::Rig rig(kOpcodeArea, 20);
    ASSERT_EQ(rtc_slave_add_dbreg(rig.channel(), entry(kTx, 4, 5)), 0);
    for (uint8_t op = 4; op <= 15; ++op) {
        // Converted to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(int{op});
        // Each opcode is tried on a registered and an unregistered address, since an unregistered
        // one could otherwise gain an entry.
        for (const uint32_t addr : {kTx, kRx}) {
            const auto ack = acknowledged(rig, report(addr, 0x60u + op, op));
            ASSERT_TRUE(ack.has_value());
            EXPECT_EQ(ack->opcode, op);
            EXPECT_EQ(ack->addr, addr);
            EXPECT_EQ(ack->data, 0x60u + op);
        }
        int rc = 0;
        const rtc_reg_st e = read_nb(rig.channel(), kTx, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(e.data, 5u);
        EXPECT_EQ(e.flags, 4u);
        read_nb(rig.channel(), kRx, &rc);
        EXPECT_EQ(rc, -16) << "no entry made for an unregistered address";
    }
    EXPECT_TRUE(recorded_calls().empty());
}

TEST_F(RtcSlave, ABoardReadOfAnUnregisteredAddressMakesAnEntryOfTheRequest) {
    rt::Rig rig(kOpcodeArea, 21);
    // There is no stored value to answer with, so the request's own 0x77 is both acknowledged and
    // stored. For a registered address the stored value would be returned instead.
    const auto ack = acknowledged(rig, report(0x4444, 0x77, 2));
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->addr, 0x4444u);
    EXPECT_EQ(ack->data, 0x77u);
    int rc = 0;
    const rtc_reg_st e = read_nb(rig.channel(), 0x4444, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(e.data, 0x77u);
    EXPECT_EQ(e.flags, 1u);
    EXPECT_EQ(e.rtc_handler, nullptr);
}

}  // namespace
