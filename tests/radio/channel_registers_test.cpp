// Register access and control of a channel core's radio side against the simulated board:
// the addresses and ids the requests carry, the results and the failures, and the register
// sequences of the RX and TX calls as the board's access log shows them.
#include <gtest/gtest.h>

#include "radio_rig.h"

namespace {

using boardsim::FaultKind;
using boardsim::FaultSpec;
using boardsim::Stream;
using radio_test::Printed;
using radio_test::RadioRig;
using radio_test::Write;

constexpr uint8_t kArea = 90;

// Channel 0 of a two-channel driver whose TX id names the board's second core, so that the
// two sides can be told apart.
st::RigOptions split_cores() {
    st::RigOptions o;
    o.channels = 2;
    o.configure = [](ecpri_driver_st &d) {
        // Left at its default, the TX id leads to core 0 as well: the tests with a plain rig find
        // RX and TX writes in one log.
        d.block_node.channel[0].tx_channel.next_dst_id = 0xBAD1;
    };
    return o;
}

// One register space with its pair of access functions. The base is where the space begins inside
// the core, so address 0x2C is seen by the board at 0x22C for radio and at 0x12C for shared.
struct SpaceCase {
    const char *name;
    int (*write)(channel_st *, uint32_t, uint32_t *, uint8_t);
    int (*read)(channel_st *, uint32_t, uint32_t *, uint8_t);
    uint32_t base;
};

const SpaceCase kSpaces[] = {
    {"radio", ecradio_write_radio, ecradio_read_radio, 0x200},
    {"shared", ecradio_write_shared, ecradio_read_shared, 0x100},
};

TEST(ChannelRegisters, ReadsAndWritesReachTheSpaceOfTheChosenCore) {
    RadioRig r(kArea, split_cores());
    for (const auto &space : kSpaces) {
        SCOPED_TRACE(space.name);
        // tx_nrx_chn 1 is the TX core (0xBAD1 here); 0 and 2 are the RX core.
        for (const auto &[tx_nrx, core] : {std::pair{1, 1u}, {0, 0u}, {2, 0u}}) {
            SCOPED_TRACE(tx_nrx);
            // The value differs for each pass within a space: 0x2001 for the TX core, 0x1000 and
            // 0x1002 for the RX core. A write that went to the wrong core, or a word left by an
            // earlier pass, therefore cannot satisfy the check.
            const uint32_t value = 0x1000u * (core + 1) + static_cast<uint32_t>(tx_nrx);
            uint32_t data = value;
            ASSERT_EQ(space.write(r.ch(), 0x2C, &data, static_cast<uint8_t>(tx_nrx)), 0);
            EXPECT_EQ(data, value);  // the acknowledged word: the value written
            EXPECT_EQ(r.board().core(core).peek(space.base + 0x2C), value);
            // The read uses another address and another word than the write, so returning the word
            // just written would fail. For 0x2001 the expected reading is 0xDFFE.
            r.board().core(core).poke(space.base + 0x30, value ^ 0xFFFF);
            uint32_t got = 7;
            ASSERT_EQ(space.read(r.ch(), 0x30, &got, static_cast<uint8_t>(tx_nrx)), 0);
            EXPECT_EQ(got, value ^ 0xFFFF);
        }
    }
}

TEST(ChannelRegisters, AWriteLeavesTheAcknowledgedWordInTheCallersVariable) {
    RadioRig r(kArea);
    // The hook alters only the word the board acknowledges. The data argument is thus both input
    // and output: 0x22 goes out and 0x122 comes back, so a caller that wants to send the same
    // value again must set the variable anew.
    r.board().core(0).set_write_ack_hook([](uint32_t, uint32_t v) { return v + 0x100; });
    uint32_t data = 0x22;
    ASSERT_EQ(ecradio_write_radio(r.ch(), 0x40, &data, 0), 0);
    EXPECT_EQ(data, 0x122u);
    // The RX set-up keeps the acknowledged words per packet.
    r.board().core(0).set_write_ack_hook(
        [](uint32_t a, uint32_t v) { return a == 0x228 ? 0xABCD0123u : v; });
    ecradio_init_radio_rx_timed(r.ch(), 0, 0, 1022, 0);
    // Of the acknowledged 0xABCD0123 only the low 16 bits are kept, although 1022 was sent.
    EXPECT_EQ(r.ch()->rx_channel.dataw_pkt, 0x0123);
    // A sample count of 0 made the set-up start an endless capture, which runs until it is
    // stopped.
    ecradio_stop_rx(r.ch());
}

struct FailureCase {
    const char *name;
    FaultSpec fault;
};

TEST(ChannelRegisters, AFailedAccessReturnsMinusTenAndLeavesTheValue) {
    const FailureCase cases[] = {
        {"board status", {FaultKind::BadStatus, 3}},
        {"no acknowledgement", {FaultKind::Drop}},
    };
    RadioRig r(kArea);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fault sits on the acknowledgement stream, so the request still goes out and only its
        // answer is spoiled or lost.
        r.board().faults().set(Stream::RtcAck, c.fault);
        radio_test::OutputCapture quiet;
        for (const auto &space : kSpaces) {
            uint32_t data = 0x5A5A;
            EXPECT_EQ(space.write(r.ch(), 0x10, &data, 0), -10);
            EXPECT_EQ(data, 0x5A5Au);
            // The write above uses the RX side and this read the TX side, so both selections go
            // through the failure path. The same variable serves both calls, because neither may
            // change it.
            EXPECT_EQ(space.read(r.ch(), 0x10, &data, 1), -10);
            EXPECT_EQ(data, 0x5A5Au);
        }
        uint64_t wide = 0x1122334455667788;
        EXPECT_EQ(ecradio_read_radio_64(r.ch(), 0x18, &wide, 0), -10);
        EXPECT_EQ(wide, 0x1122334455667788u);
        // The faults belong to the rig, which both cases share, so they are removed before the
        // next one is set.
        r.board().faults().clear_all();
    }
}

TEST(ChannelRegisters, SixtyFourBitRegistersAreTwoWords) {
    RadioRig r(kArea);
    uint64_t v = 0x0123456789ABCDEF;
    ASSERT_EQ(ecradio_write_radio_64(r.ch(), 0x20, &v, 0), 0);
    EXPECT_EQ(v, 0x0123456789ABCDEFu);
    // The low word goes first, to the lower address: offset 0x20 becomes 0x220 for 0x89ABCDEF,
    // then 0x224 for 0x01234567.
    EXPECT_EQ(r.writes(), (std::vector<Write>{{0x220, 0x89ABCDEF}, {0x224, 0x01234567}}));
    r.board().core(0).poke(0x218, 0xCAFEF00D);
    r.board().core(0).poke(0x21C, 0x7);
    uint64_t got = 0;
    ASSERT_EQ(ecradio_read_radio_64(r.ch(), 0x18, &got, 0), 0);
    EXPECT_EQ(got, 0x7CAFEF00Du);

    // The high word fails after the low word was read: the caller's value stays.
    r.board().faults().set(Stream::RtcAck, {FaultKind::BadStatus, 2, 1, 1});
    // 42 differs from the full reading 0x7CAFEF00D and from its low word 0xCAFEF00D, so storing
    // only half of the result would be noticed.
    got = 42;
    EXPECT_EQ(ecradio_read_radio_64(r.ch(), 0x18, &got, 0), -10);
    EXPECT_EQ(got, 42u);
}

struct RxStartCase {
    const char *name;
    std::function<void(channel_st *)> call;
    std::vector<Write> writes;
};

// The word at 0x214 selects the action: 2 runs without end, 1 runs for a count, bit 31 adds a
// start time, and 0 stops. Timed and counted together give 0x80000001. The start word is expected
// last, so that the count in 0x218 and 0x21C and the time in 0x220 and 0x224 are already in place.
// Both are split low word first: 0x200000009 samples become 9 and 2.
TEST(RadioControl, RxStartsAndStopWriteTheRadioSpaceInOrder) {
    const RxStartCase cases[] = {
        {"endless", [](channel_st *c) { ecradio_start_radio_rx(c, 0); }, {{0x214, 2}}},
        {"counted",
         [](channel_st *c) { ecradio_start_radio_rx(c, 5); },
         {{0x218, 5}, {0x21C, 0}, {0x214, 1}}},
        {"timed endless",
         [](channel_st *c) { ecradio_start_radio_rx_timed(c, 0, 0x100000002); },
         {{0x220, 2}, {0x224, 1}, {0x214, 0x80000002}}},
        {"timed counted",
         [](channel_st *c) { ecradio_start_radio_rx_timed(c, 0x200000009, 0x100000002); },
         {{0x218, 9}, {0x21C, 2}, {0x220, 2}, {0x224, 1}, {0x214, 0x80000001}}},
        {"stop", [](channel_st *c) { ecradio_stop_rx(c); }, {{0x214, 0}}},
    };
    RadioRig r(kArea, split_cores());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the earlier writes, including the stop that closes the row before, so that each
        // list holds the writes of one call.
        r.clear();
        c.call(r.ch());
        EXPECT_EQ(r.writes(0), c.writes);
        EXPECT_TRUE(r.writes(1).empty());  // nothing reaches the TX core
        ecradio_stop_rx(r.ch());
    }
}

TEST(RadioControl, RxSetUpArmsTheReportsAndEndsWithTheStart) {
    RadioRig r(kArea);
    // A value other than zero shows that the set-up resets the counter.
    r.ch()->rx_channel.overflow_count = 9;
    ASSERT_EQ(ecradio_init_radio_rx_timed(r.ch(), 0, 0, 1022, 30720), 0);
    // With no start time and no sample count the set-up skips the time and count registers, which
    // leaves five writes. The first two, at 0x234 and 0x238, tell the board where to send its RX
    // reports; 0xA31D3 is the address under which the host registers its handler.
    EXPECT_EQ(r.writes(),
              (std::vector<Write>{
                  {0x234, 0xACE0}, {0x238, 0xA31D3}, {0x228, 1022}, {0x22C, 30720}, {0x214, 2}}));
    EXPECT_EQ(r.ch()->rx_channel.overflow_count, 0);
    EXPECT_EQ(r.ch()->rx_channel.dataw_pkt, 1022);
    ecradio_stop_rx(r.ch());

    r.clear();
    // The start lies a minute ahead, so the capture cannot begin while the test runs.
    ecradio_init_radio_rx_timed(r.ch(), r.cores().ticks_after(std::chrono::seconds(60)), 4, 2, 0);
    const auto w = r.writes();
    // Four set-up writes, two for the count, two for the time and the start word make nine. The
    // low count word is therefore at index 4.
    ASSERT_EQ(w.size(), 9u);
    EXPECT_EQ(w[4], (Write{0x218, 4}));
    EXPECT_EQ(w.back(), (Write{0x214, 0x80000001}));
    ecradio_stop_rx(r.ch());

    // The registration makes an overrun report count.
    radio_test::Printed out;
    ASSERT_TRUE(radio_test::acknowledged(r.board(), r.cores().report_rx(0, 2)));
    EXPECT_EQ(radio_test::counter(r.ch()->rx_channel.overflow_count), 1);
    EXPECT_EQ(out.take(), "chn[0] ERR_RX_OVERRUN @ts:[0] \n");
}

TEST(RadioControl, TxSetUpAndLoopbackGoToTheTxCore) {
    RadioRig r(kArea, split_cores());
    r.ch()->tx_channel.underflow_count = 3;
    ASSERT_EQ(ecradio_init_radio_tx_timed(r.ch(), 0, 22), 0);
    // The second and third arguments land unchanged in 0x240 and 0x244. The last two writes name
    // the target of the TX reports, as 0x234 and 0x238 do for RX.
    EXPECT_EQ(r.writes(1),
              (std::vector<Write>{{0x240, 0}, {0x244, 22}, {0x250, 0xACE0}, {0x254, 0xB27EC}}));
    EXPECT_EQ(r.ch()->tx_channel.underflow_count, 0);
    // The count is the channel index plus one, so channel 0 gives 1.
    EXPECT_EQ(r.drv().block_node.active_txchn, 1);

    radio_test::Printed out;
    ASSERT_TRUE(radio_test::acknowledged(r.board(), r.cores().report_tx(1, 1, 0x12)));
    EXPECT_EQ(radio_test::counter(r.ch()->tx_channel.underflow_count), 1);
    EXPECT_EQ(out.take(), "chn[0] ERR_TX_UNDERRUN error_mdata 0x00000012 @ts:[0] \n");

    r.clear();
    // The argument is treated as on or off: 5 reaches the register as 1.
    ASSERT_EQ(ecradio_fpgaradio_loopback(r.ch(), 5), 0);
    ASSERT_EQ(ecradio_fpgaradio_loopback(r.ch(), 0), 0);
    EXPECT_EQ(r.writes(1), (std::vector<Write>{{0x200, 1}, {0x200, 0}}));
    // The report above had raised this to 1, so the loopback call resets the counter too.
    EXPECT_EQ(r.ch()->tx_channel.underflow_count, 0);
    EXPECT_TRUE(r.writes(0).empty());
}

TEST(RadioControl, TxCallsRaiseTheActiveTxChannelCount) {
    struct Case {
        uint8_t before;
        int channel;
        uint8_t after;
    };
    // The count becomes the larger of its old value and the index plus one, and never falls.
    // Channel 3 raises 1 to 4, while channel 2 needs only 3 and leaves 6 as it is.
    const Case cases[] = {{1, 3, 4}, {1, 0, 1}, {0, 0, 1}, {6, 2, 6}};
    RadioRig r(kArea);
    radio_test::OutputCapture quiet;
    for (const auto &c : cases) {
        // The unary plus turns each lambda without captures into a plain function pointer. Without
        // it the three would have different types and could not share one braced list.
        for (auto *call : {+[](channel_st *ch) { ecradio_init_radio_tx_timed(ch, 0, 22); },
                           +[](channel_st *ch) { ecradio_fpgaradio_loopback(ch, 1); },
                           +[](channel_st *ch) { ecradio_fpgaradio_txrefresh(ch); }}) {
            r.drv().block_node.active_txchn = c.before;
            // A channel record with another index (no channel of the driver beyond 0: its
            // accesses are refused at once).
            channel_st ch = *r.ch();
            ch.channel_index = c.channel;
            call(&ch);
            // The count is read from the rig's driver, not from the copied record: the copy still
            // refers to the same driver.
            EXPECT_EQ(r.drv().block_node.active_txchn, c.after) << c.channel;
        }
    }
}

TEST(RadioControl, TxRefreshClearsAndProgramsTheTxHalfAgain) {
    RadioRig r(kArea, split_cores());
    tx_channel_st &tx = r.ch()->tx_channel;
    // Each field gets a value other than zero, so a reset that misses one of them is seen below.
    tx.seq_num = 5;
    tx.flowcontrol_credit = {1, 2, 3, 4};
    tx.flowcontrol_rsp.seq_num = 6;
    tx.flowcontrol_ack.seq_num = 7;
    tx.drop_next_tx_pkt = 8;
    tx.underflow_count = 9;
    radio_test::Printed out;
    ASSERT_EQ(ecradio_fpgaradio_txrefresh(r.ch()), 0);
    EXPECT_EQ(out.take(),
              "flusher test \nactivating clear & flush chn[0]\nclear \nrelease clear AND flush \n"
              "program fcs \nSR_CRNT_SRC_SID \nSR_PREV_SRC_SID \nSR_FLOW_CTRL_BYTES_PER_RSP \n"
              "SR_ERROR_POLICY \nSR_ICORE_ERR_DSTID \n");
    // The clear and flush steps go to the RX core even though the TX id names the other one. The
    // rest of the refresh is expected on core 1.
    EXPECT_EQ(r.writes(0), (std::vector<Write>{{0x20, 2}, {0x20, 3}, {0x20, 0}}));
    // The five writes to 0x48 are not duplicates: the top byte counts from 0 to 4 while the low
    // part runs from 0xFBD17 to 0xFBD1B. The last four writes are those of the TX set-up with
    // arguments 0 and 22.
    EXPECT_EQ(r.writes(1), (std::vector<Write>{{0x14, 0xBAD1},
                                               {0x2C, 0xACE0},
                                               {0x4C, 0x80002000},
                                               {0x40, 7},
                                               {0x44, 0xACE0},
                                               {0x48, 0x000FBD17},
                                               {0x48, 0x010FBD18},
                                               {0x48, 0x020FBD19},
                                               {0x48, 0x030FBD1A},
                                               {0x48, 0x040FBD1B},
                                               {0x50, 0x80000000},
                                               {0x1C, 0xACE0},
                                               {0x240, 0},
                                               {0x244, 22},
                                               {0x250, 0xACE0},
                                               {0x254, 0xB27EC}}));
    EXPECT_EQ(tx.seq_num, 0);
    EXPECT_EQ(tx.flowcontrol_credit.num_pkt_send, 0);
    EXPECT_EQ(tx.flowcontrol_credit.num_pkt_recv, 0);
    EXPECT_EQ(tx.flowcontrol_credit.num_bytes_send, 0u);
    EXPECT_EQ(tx.flowcontrol_credit.num_bytes_recv, 0u);
    EXPECT_EQ(tx.flowcontrol_rsp.seq_num, 0);
    EXPECT_EQ(tx.flowcontrol_ack.seq_num, 0);
    EXPECT_EQ(tx.drop_next_tx_pkt, 0);
    EXPECT_EQ(tx.underflow_count, 0);
}

TEST(RadioControl, ControlCallsGoThroughEveryStepWhenTheBoardDoesNotAnswer) {
    RadioRig r(kArea);
    r.board().faults().set(Stream::RtcAck, {FaultKind::Drop});
    std::string printed;
    {
        radio_test::Printed out;
        // Both calls return 0 although no request is answered, so their result does not tell a
        // caller whether the board took the settings.
        EXPECT_EQ(ecradio_init_radio_rx_timed(r.ch(), 0, 5, 1022, 0), 0);
        EXPECT_EQ(ecradio_init_radio_tx_timed(r.ch(), 0, 22), 0);
        printed = out.take();
    }
    // Every step was sent although none was answered; a 64-bit write ends after its low word.
    EXPECT_EQ(r.writes().size(), 10u);
    EXPECT_EQ(r.ch()->rx_channel.dataw_pkt, 1022);  // the value sent stays without an answer
    EXPECT_EQ(radio_test::count_of(printed, " ETIMEDOUT sec["), 10) << printed;
}

TEST(ChannelRegisters, ScratchFaultSwitchesChangeWhatTheScratchReads) {
    using boardsim::ScratchFault;
    RadioRig r(kArea);
    // Sends one request to address 0x30 of core 0 without the radio or shared offset. It returns
    // the whole answer, because some checks need the data and others the status.
    const auto scratch = [&](uint8_t opcode, uint32_t v = 0) {
        rtc_reg_st q{};
        q.dstid = 0xBAD0;
        q.addr = 0x30;
        q.data = v;
        rtc_reg_st res{};
        rtc_master_reg(r.ch(), &q, &res, opcode);
        return res;
    };
    const auto read_scratch = [&] { return scratch(ECPRI_RTC_OP_READ).data; };
    const auto write_scratch = [&](uint32_t v) { return scratch(ECPRI_RTC_OP_WRITE, v).status; };
    write_scratch(0x7FFFF159);
    EXPECT_EQ(read_scratch(), 0x7FFFF159u);
    r.cores().set_scratch_fault(0, {ScratchFault::Kind::ReadsZero});
    EXPECT_EQ(read_scratch(), 0u);
    // The 2 picks the second read after the switch is set: the first and third return the stored
    // word, the second is one less. The earlier zero reading did not destroy what was stored.
    r.cores().set_scratch_fault(0, {ScratchFault::Kind::WrongOnPass, 2});
    EXPECT_EQ(read_scratch(), 0x7FFFF159u);
    EXPECT_EQ(read_scratch(), 0x7FFFF158u);
    EXPECT_EQ(read_scratch(), 0x7FFFF159u);

    // Status and acknowledgement switches touch the scratch alone.
    r.cores().set_scratch_fault(0, {ScratchFault::Kind::WriteStatus, 1, 9});
    EXPECT_EQ(write_scratch(0x3FFFF8AC), 9);
    EXPECT_EQ(read_scratch(), 0x3FFFF8ACu);
    uint32_t other = 1;
    EXPECT_EQ(ecradio_write_radio(r.ch(), 0x28, &other, 0), 0);
    r.cores().set_scratch_fault(0, {ScratchFault::Kind::NoAck});
    std::string printed;
    {
        Printed out;
        EXPECT_EQ(write_scratch(1), 6);  // the master's time-out status
        printed = out.take();
    }
    EXPECT_NE(printed.find(" ETIMEDOUT sec["), std::string::npos);
    // The missing acknowledgement is still switched on here, yet a radio register answers
    // normally.
    EXPECT_EQ(ecradio_read_radio(r.ch(), 0x28, &other, 0), 0);
}

}  // namespace
