// The board's error reports after the set-up: every row of the report table (text and
// counter), reports before their registration, a full register database, reports that ask
// for no acknowledgement, and the counters under concurrent resets.
#include <gtest/gtest.h>

#include <thread>

#include "radio_rig.h"

namespace {

using radio_test::counter;
using radio_test::OutputCapture;
using radio_test::Printed;
using radio_test::RadioRig;

constexpr uint8_t kArea = 92;

enum class Kind { Rx, Tx, Core };

// One report to send and what it must cause. A time of 0 means that the report carries none,
// core_kind matters only to Core rows, and the last two fields are the counter values expected
// when both start at zero.
struct ReportCase {
    Kind kind;
    uint32_t word;  // RX code, TX word (code | metadata << 8), or stream-core data
    unsigned core_kind;
    uint64_t time;
    const char *text;
    int64_t overflows;
    int64_t underflows;
};

// Only RX code 2 and TX code 1 move a counter. The whole RX word is the code, so 0x102 is
// unrecognized and not an overrun. A TX word is split: 0x1201 is code 1 with metadata 0x12. The
// fields marked 0u are decimal, so metadata 0x30 prints as 48. Of the time only the low 32 bits
// are printed: 0x1000000FF appears as ff.
const ReportCase kReports[] = {
    {Kind::Rx, 1, 0, 0, "chn[0] ERR_RX_LATE_CMD @ts:[0] \n", 0, 0},
    {Kind::Rx, 2, 0, 0x1000000FF, "chn[0] ERR_RX_OVERRUN @ts:[ff] \n", 1, 0},
    {Kind::Rx, 0x102, 0, 0, "chn[0] unrecognized error @ts:[0] \n", 0, 0},
    {Kind::Tx, 0x1201, 0, 0x1234, "chn[0] ERR_TX_UNDERRUN error_mdata 0x00000012 @ts:[1234] \n", 0,
     1},
    {Kind::Tx, 0x3002, 0, 0, "chn[0] ERR_TX_LATE_DATA ts_diff 0u00000048 @ts:[0] \n", 0, 0},
    {Kind::Tx, 0xAB03, 0, 0, "chn[0] ERR_TX_EOB_ACK seqid 0x000000ab @ts:[0] \n", 0, 0},
    {Kind::Tx, 0x0704, 0, 0, "chn[0] ERR_TX_WAITHI ts_diff[63:40] 0u00000007 @ts:[0] \n", 0, 0},
    {Kind::Tx, 0x0105, 0, 0, "chn[0] unrecognized error error_mdata 0x00000001 @ts:[0] \n", 0, 0},
    {Kind::Core, 0x00050006, 0, 0,
     "chn[0] SEQNUM B ERRPR RECIVED {seqn_exp,seqnum} {00050006} @ts:[0] \n", 0, 0},
    {Kind::Core, 0x1, 1, 0, "chn[0] SEQNUM M ERRPR RECIVED {seqn_exp,seqnum} {00000001} @ts:[0] \n",
     0, 0},
    {Kind::Core, 0x20, 2, 0,
     "chn[0] LENGTH ERRPR RECIVED {length_exp,length} {00000020} @ts:[0] \n", 0, 0},
    {Kind::Core, 0xDEADBEEF, 3, 7, "chn[0] CRC ERRPR RECIVED {crc_exp,crc} {deadbeef} @ts:[7] \n",
     0, 0},
    {Kind::Core, 0, 4, 0, "chn[0] OTH ERRPR RECIVED {crc_exp,crc} {00000000} @ts:[0] \n", 0, 0},
};

uint16_t send(RadioRig &r, const ReportCase &c) {
    const std::optional<uint64_t> t = c.time ? std::optional<uint64_t>(c.time) : std::nullopt;
    switch (c.kind) {
        case Kind::Rx:
            return r.cores().report_rx(0, c.word, t);
        case Kind::Tx:
            // The cast keeps the low byte as the code and the shift leaves the metadata: 0xAB03
            // gives 3 and 0xAB.
            return r.cores().report_tx(0, static_cast<uint8_t>(c.word), c.word >> 8, t);
        default:
            return r.cores().report_core_error(0, c.core_kind, c.word, t);
    }
}

// A channel set up as the bring-up and the SDR start leave it.
void arm(RadioRig &r) {
    OutputCapture quiet;
    // Together the three calls register seven reports: one each for RX and TX, and the stream-core
    // ones from this call.
    ecpri_setting_init(&r.drv());
    // A count of 1 lets the capture end by itself, so callers of arm need not stop it.
    ecradio_init_radio_rx_timed(r.ch(), 0, 1, 1022, 0);
    ecradio_init_radio_tx_timed(r.ch(), 0, 22);
}

TEST(ErrorReports, EachReportIsPrintedAndCountedAsItsTableSays) {
    RadioRig r(kArea);
    arm(r);
    for (const auto &c : kReports) {
        SCOPED_TRACE(c.text);
        // Starting each row at zero makes the expected counts independent of the rows before it.
        r.ch()->rx_channel.overflow_count = 0;
        r.ch()->tx_channel.underflow_count = 0;
        Printed out;
        // The acknowledgement is the signal to look at the text and the counters. Without this
        // wait the report might still be on its way.
        ASSERT_TRUE(radio_test::acknowledged(r.board(), send(r, c)));
        EXPECT_EQ(out.take(), c.text);
        EXPECT_EQ(counter(r.ch()->rx_channel.overflow_count), c.overflows);
        EXPECT_EQ(counter(r.ch()->tx_channel.underflow_count), c.underflows);
    }
}

TEST(ErrorReports, AReportBeforeItsRegistrationIsStoredNotPrinted) {
    RadioRig r(kArea);
    Printed out;
    // These go out through reports() and not cores(), as no set-up has programmed a report target
    // on the board yet.
    ASSERT_TRUE(radio_test::acknowledged(r.board(), r.board().reports().send_rx(0, 2)));
    ASSERT_TRUE(radio_test::acknowledged(r.board(), r.board().reports().send_tx(0, 1, 4)));
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(r.ch()->rx_channel.overflow_count, 0);
    EXPECT_EQ(r.ch()->tx_channel.underflow_count, 0);
    // Registered later, the entry takes the callback; the next report is counted.
    ecradio_init_radio_tx_timed(r.ch(), 0, 22);
    ASSERT_TRUE(radio_test::acknowledged(r.board(), r.cores().report_tx(0, 1)));
    EXPECT_EQ(counter(r.ch()->tx_channel.underflow_count), 1);
    // The text holds the new report alone. The stored one, whose metadata was 4, is not printed
    // when the callback arrives.
    EXPECT_EQ(out.take(), "chn[0] ERR_TX_UNDERRUN error_mdata 0x00000000 @ts:[0] \n");
}

TEST(ErrorReports, AFullDatabaseStillAcknowledgesAndKeepsTheRegisteredReports) {
    RadioRig r(kArea);
    arm(r);
    for (uint32_t a = 0; a < 13; ++a) {  // 7 registered + 13: every entry in use
        boardsim::ReportRequest q;
        // Each address is new, so each report takes an entry of its own. 0x100 to 0x10C fill the
        // 13 places left of 20.
        q.addr = 0x100 + a;
        ASSERT_TRUE(radio_test::acknowledged(r.board(), r.board().reports().send(q)));
    }
    ASSERT_EQ(r.ch()->rtc_slave.regsdb->next_index, 20);
    boardsim::ReportRequest extra;
    extra.addr = 0x200;
    ASSERT_TRUE(radio_test::acknowledged(r.board(), r.board().reports().send(extra)));
    // The report is acknowledged but not stored: the index stays at 20 and does not run past the
    // last entry.
    EXPECT_EQ(r.ch()->rtc_slave.regsdb->next_index, 20);
    Printed out;
    ASSERT_TRUE(radio_test::acknowledged(r.board(), r.cores().report_rx(0, 2)));
    EXPECT_EQ(out.take(), "chn[0] ERR_RX_OVERRUN @ts:[0] \n");
}

TEST(ErrorReports, AReportAskingForNoAcknowledgementIsStillHandled) {
    RadioRig r(kArea);
    arm(r);
    boardsim::ReportRequest q;
    q.addr = 0xA31D3;
    q.data = 2;
    q.ack_plc = 1;
    Printed out;
    const uint16_t seq = r.board().reports().send(q);
    // With no acknowledgement to wait for, the test polls the counter that the handler raises.
    ASSERT_TRUE(
        radio_test::eventually([&] { return counter(r.ch()->rx_channel.overflow_count) == 1; }));
    EXPECT_EQ(out.take(), "chn[0] ERR_RX_OVERRUN @ts:[0] \n");
    // A later report's acknowledgement arrives, this one's never does.
    ASSERT_TRUE(radio_test::acknowledged(r.board(), r.cores().report_rx(0, 1)));
    EXPECT_FALSE(r.board().reports().ack_for(seq).has_value());
}

TEST(ErrorReports, CountersStayExactWhileCallersReadThem) {
    RadioRig r(kArea);
    arm(r);
    constexpr int kReportsSent = 200;
    // Atomic because the main thread sets it while the reader polls it.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        int64_t last = 0;
        while (!done.load()) {
            const int64_t now = counter(r.ch()->tx_channel.underflow_count);
            // Reports only add to the counter, so a reading below the previous one would mean a
            // torn or lost value.
            EXPECT_GE(now, last);
            last = now;
        }
    });
    {
        OutputCapture quiet;
        for (size_t k = 1; k <= kReportsSent; ++k) {
            r.cores().report_tx(0, 1);
            r.cores().report_rx(0, 2);
            // Every round adds two acknowledgements, so after round k there must be 2 * k. Waiting
            // for them keeps at most two reports under way and makes the final totals exact.
            ASSERT_TRUE(
                radio_test::eventually([&] { return r.board().reports().acks().size() >= 2 * k; }));
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(counter(r.ch()->tx_channel.underflow_count), kReportsSent);
    EXPECT_EQ(counter(r.ch()->rx_channel.overflow_count), kReportsSent);
}

TEST(ErrorReports, TheBoardReportsEventsToTheProgrammedTargets) {
    boardsim::RadioCoresSettings s;
    s.overrun_after_packets = 3;
    s.report_tx_events = true;
    RadioRig r(kArea, {}, s);
    arm(r);
    Printed out;
    // A capture that sends its third packet gets an overrun; a start already past is late.
    ecradio_start_radio_rx(r.ch(), 1022 * 5);
    ASSERT_TRUE(
        radio_test::eventually([&] { return counter(r.ch()->rx_channel.overflow_count) == 1; }));
    // A start time of 1 tick has long gone by on the board clock.
    ecradio_start_radio_rx_timed(r.ch(), 8, 1);
    ASSERT_TRUE(radio_test::eventually(
        [&] { return out.take().find("chn[0] ERR_RX_LATE_CMD") != std::string::npos; }));

    // The host's TX burst ends without its end-of-burst mark: an underrun.
    std::vector<uint8_t> samples(8 * 64, 1);
    void *bufs[2] = {samples.data(), nullptr};
    // Zeroed, the record carries neither a time stamp nor an end-of-burst mark.
    pkt_info_st info{};
    // The result is the number of bytes sent, 512 here, so a short send fails at once.
    ASSERT_EQ(tx_streamer(r.ch(), bufs, static_cast<uint32_t>(samples.size()), info, 100, RAW8X1),
              static_cast<int64_t>(samples.size()));
    EXPECT_TRUE(
        radio_test::eventually([&] { return counter(r.ch()->tx_channel.underflow_count) == 1; }));

    // A timed packet whose time is already past on the board clock: late data.
    info.has_ts = 1;
    info.time_stamp = 1;
    ASSERT_EQ(tx_streamer(r.ch(), bufs, static_cast<uint32_t>(samples.size()), info, 100, RAW8X1),
              static_cast<int64_t>(samples.size()));
    EXPECT_TRUE(radio_test::eventually(
        [&] { return out.take().find("chn[0] ERR_TX_LATE_DATA") != std::string::npos; }));
}

}  // namespace
