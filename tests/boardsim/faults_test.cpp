// Every fault switch on every stream the board sends: one faulted datagram, then the stream
// is back to normal.
#include <gtest/gtest.h>

#include "board_fixture.h"

using namespace boardsim;
using namespace boardsim_test;
using std::chrono::milliseconds;

namespace {

// Combined with a per-test index, this picks the loopback address pair a test runs on. The other
// board tests use areas 31, 36 and 37, so a new test file needs an area of its own.
constexpr uint8_t kArea = 35;

// One stream of the board: how to make it send datagram i, what that datagram is without
// faults, and where the host receives it.
struct StreamCase {
    // The key that stream_case() looks up; the order of the rows in its table does not matter.
    Stream stream;
    const char *name;
    bool etherbone;
    size_t seq_offset;    // the sequence field
    size_t layout;        // bytes of the packet's fixed layout
    uint16_t board_port;  // the port it normally comes from
    // Run once before any fault is set, to put the board into the state that baseline() assumes,
    // such as the register value a read returns.
    std::function<void(BoardFixture &)> prepare;
    // The second argument becomes the datagram's sequence number where the request or source can
    // choose it. Flow control responses ignore it and number themselves, which is why baseline()
    // also takes an ordinal.
    std::function<void(BoardFixture &, uint16_t)> trigger;
    // Datagram i without faults; `ordinal` counts the datagrams the stream made before it.
    std::function<Bytes(uint16_t i, uint16_t ordinal)> baseline;
    // Returns a reference into the fixture, so it must not outlive the fixture.
    std::function<const HostPeer &(BoardFixture &)> peer;
};

// The payload of four 8-byte frames the RX source is expected to send: two rising 16-bit values,
// then their complements. Frame n = 1 has a = 2 and gives 00 02 00 03 FF FD FF FC.
Bytes ramp4() {
    Bytes b;
    for (uint16_t n = 0; n < 4; ++n) {
        const auto a = static_cast<uint16_t>(2 * n);
        b = cat(cat(b, be16(a)), be16(static_cast<uint16_t>(a + 1)));
        b = cat(cat(b, be16(static_cast<uint16_t>(~a))), be16(static_cast<uint16_t>(~(a + 1))));
    }
    return b;
}

// Finds the row for a stream. The table is static, so the returned reference stays valid for the
// whole run and can be shared between tests.
const StreamCase &stream_case(Stream s) {
    static const StreamCase cases[] = {
        {Stream::EtherboneReply, "etherbone", true, 12, 20, 1234,
         [](BoardFixture &f) { f.board.bus().poke(0x40, 0x11223344); },
         [](BoardFixture &f, uint16_t i) {
             // One Etherbone read of address 0x40. The reply echoes the 32-bit word holding i at
             // offset 12, so that word serves as the sequence number.
             f.to_eb(cat(hex("4E 6F 10 44 00000000 00 0F 00 01"), cat(be32(i), be32(0x40))));
         },
         [](uint16_t i, uint16_t) {
             // The reply has the counts turned round, one write and no read, and carries the value
             // prepare() poked.
             return cat(hex("4E 6F 10 44 00000000 00 0F 01 00"), cat(be32(i), be32(0x11223344)));
         },
         [](BoardFixture &f) -> const HostPeer & { return f.eb; }},
        {Stream::RtcAck, "rtc ack", false, 8, 24, 6000,
         [](BoardFixture &f) { f.board.core(0).poke(0x30, 0x55667788); },
         [](BoardFixture &f, uint16_t i) {
             f.to_rtc(rtc_packet({.seqnum = i, .addr = 0x30, .opcode = 2}));
         },
         [](uint16_t i, uint16_t) {
             return rtc_packet({.c_ack = true,
                                .dstid = 0xACE0,
                                .srcid = 0xBAD0,
                                .seqnum = i,
                                .addr = 0x30,
                                .opcode = 2,
                                .data = 0x55667788});
         },
         [](BoardFixture &f) -> const HostPeer & { return f.rtc; }},
        {Stream::ErrorReport, "error report", false, 8, 24, 6000, [](BoardFixture &) {},
         [](BoardFixture &f, uint16_t i) {
             // No host request leads to a report; the test asks the board for one directly and
             // sets its sequence number itself.
             ReportRequest r;
             r.data = 0x1201;
             r.seqnum = i;
             f.board.reports().send(r);
         },
         [](uint16_t i, uint16_t) {
             return rtc_packet({.dstid = 0xACE0,
                                .srcid = 0xBAD0,
                                .seqnum = i,
                                .addr = kTxReportAddr,
                                .opcode = 1,
                                .data = 0x1201});
         },
         [](BoardFixture &f) -> const HostPeer & { return f.rtc; }},
        {Stream::FcResponse, "fc response", false, 8, 16, 6000,
         [](BoardFixture &f) {
             // With the immediate policy one IQ datagram is enough to bring out one response, so
             // trigger and response stay paired.
             f.board.tx_sink(0).configure({.policy = ResponsePolicy::Immediate});
         },
         [](BoardFixture &f, uint16_t i) {
             f.to_iq(cat(cat(hex("10 00 00 0C BA D0"), be16(i)), Bytes(8, 0)));
         },
         [](uint16_t, uint16_t n) {
             // The response carries running totals. Each trigger sends 16 bytes, so the second
             // response (n = 1) has sequence 1, packet count 2 and byte count 32, whatever i was.
             return cat(cat(hex("10 40 00 0C AC E0 BA D0"), be16(n)),
                        cat(be16(static_cast<uint16_t>(n + 1)), be32(16u * (n + 1))));
         },
         [](BoardFixture &f) -> const HostPeer & { return f.rtc; }},
        {Stream::RxIq, "rx iq", false, 6, 16, 6004, [](BoardFixture &) {},
         [](BoardFixture &f, uint16_t i) {
             // Four frames in total at four per packet make a run of exactly one packet. Waiting
             // for its end keeps the next trigger from starting the source while this run is still
             // going.
             RxSource &src = f.board.rx_source(0);
             RxSourceConfig c;
             c.frames_per_packet = 4;
             c.start_time = i;
             c.total_frames = 4;
             c.first_seqid = i;
             src.start(c);
             src.wait_done(milliseconds(5000));
         },
         [](uint16_t i, uint16_t) {
             // The length field 0x2C is 44: 2 bytes of id, 2 of sequence, 8 of time and 32 of
             // samples, everything after the first four bytes.
             return cat(cat(cat(hex("11 80 00 2C AC E0"), be16(i)), be64(i)), ramp4());
         },
         [](BoardFixture &f) -> const HostPeer & { return f.iq; }},
    };
    for (const auto &c : cases) {
        if (c.stream == s) {
            return c;
        }
    }
    // Reached when a Stream value has no row above, so a new stream fails loudly here until its
    // case is added.
    throw std::logic_error("no such stream");
}

// Writes big-endian and does not check the range: at + 1 must lie inside the buffer.
void set16(Bytes &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// The datagram a content fault with its default parameter makes of the baseline.
Bytes faulted(const StreamCase &sc, FaultKind kind, Bytes b) {
    const bool rtc = sc.stream == Stream::RtcAck || sc.stream == Stream::ErrorReport;
    switch (kind) {
        case FaultKind::WrongSequence:
            if (sc.etherbone) {
                // Only the low byte of the echoed word is raised, with no carry. That is enough
                // here because the faulted datagram has i = 0, so 0 becomes 1.
                b[15] = static_cast<uint8_t>(b[15] + 1);
            } else {
                set16(b, sc.seq_offset, static_cast<uint16_t>(get_be16(b, sc.seq_offset) + 1));
            }
            break;
        case FaultKind::WrongMagic:
            if (sc.etherbone) {
                set16(b, 0, 0x4E6E);
            } else {
                // The first byte is 0x10 or 0x11 on these streams; the fault replaces it whole, so
                // the low bit goes as well.
                b[0] = 0x20;
            }
            break;
        case FaultKind::WrongIds:
            if (!sc.etherbone) {
                // Only the first of the ids, at bytes 4 and 5, is replaced; a source id behind it
                // stays correct.
                set16(b, 4, 0x0BAD);
            }
            break;
        case FaultKind::Short:
            // One byte less than the fixed layout, so any payload goes too: an RX packet of 48
            // bytes shrinks to 15, an Etherbone reply of 20 to 19.
            b.resize(sc.layout - 1);
            break;
        case FaultKind::Long:
            // The extra zero bytes are not announced: the packet's own length field keeps its old
            // value.
            b.resize(b.size() + 4, 0);
            break;
        case FaultKind::OverClaim:
            if (sc.etherbone) {
                // Byte 10 is the write count: the reply claims two values but still carries one.
                b[10] = 2;
            } else {
                // Raises the length field without adding bytes. An RX packet says 0x3C instead of
                // 0x2C while its size stays 48.
                set16(b, 2, static_cast<uint16_t>(get_be16(b, 2) + 16));
            }
            break;
        case FaultKind::UnknownType:
            if (!sc.etherbone) {
                // Keeps the top bit and replaces the rest, so 0x80 becomes 0x85 and both 0x40 and
                // 0x02 become 0x05.
                b[1] = static_cast<uint8_t>((b[1] & 0x80) | 5);
            }
            break;
        case FaultKind::BadStatus:
            if (rtc) {
                // Byte 18 is shared: its high nibble is the last digit of the 20-bit address and
                // must survive, its low nibble is the status.
                b[18] = static_cast<uint8_t>((b[18] & 0xF0) | 3);
            }
            break;
        case FaultKind::ReadbackMismatch:
            if (sc.etherbone) {
                // Flips the lowest bit of the value read back, so 0x11223344 arrives as
                // 0x11223345.
                b[19] ^= 1;
            } else if (sc.stream == Stream::RtcAck) {
                b[23] ^= 1;  // a read's data; a report (a write) is left alone
            }
            break;
        // Drop, delay, duplicate, reorder and foreign source change when, how often or from where
        // a datagram comes, not its bytes.
        default:
            break;
    }
    return b;
}

struct FaultCase {
    Stream stream;
    FaultKind kind;
};

// Both tables are indexed by the enum's integer value, so they must follow the enum order and grow
// with it. GoogleTest does not accept spaces in these names, so StreamCase::name would not do.
std::string case_name(const testing::TestParamInfo<FaultCase> &info) {
    static const char *kinds[] = {
        "Drop",  "Delay", "Duplicate", "Reorder",     "WrongSeq",      "WrongMagic", "WrongIds",
        "Short", "Long",  "OverClaim", "UnknownType", "ForeignSource", "BadStatus",  "Mismatch"};
    static const char *streams[] = {"Etherbone", "RtcAck", "Report", "FcResponse", "RxIq"};
    return std::string(streams[static_cast<int>(info.param.stream)]) + "_" +
           kinds[static_cast<int>(info.param.kind)];
}

class BoardFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(BoardFaults, FaultChangesOneDatagramThenSwitchesOff) {
    const FaultCase fc = GetParam();
    const StreamCase &sc = stream_case(fc.stream);
    // Gives each stream and kind its own address pair. With the 14 kinds named above, stream 1 and
    // kind 2 give 1 + 14 + 2 = 17; the highest is 70, clear of the 100 and 101 used further down.
    const auto index = static_cast<uint8_t>(1 + static_cast<int>(fc.stream) * kFaultKindCount +
                                            static_cast<int>(fc.kind));
    BoardFixture f(kArea, index);
    sc.prepare(f);
    const HostPeer &peer = sc.peer(f);
    // The delay in milliseconds must be well above the 100 ms of silence checked below. For the
    // other kinds 0 selects the default parameter, which faulted() relies on.
    const uint32_t param = fc.kind == FaultKind::Delay ? 300 : 0;
    // A count of one makes the switch turn itself off after the first datagram; the checks at the
    // end depend on that.
    f.board.faults().set(fc.stream, {.kind = fc.kind, .param = param, .count = 1});
    sc.trigger(f, 0);
    sockaddr_in from{};
    switch (fc.kind) {
        case FaultKind::Drop:
            EXPECT_FALSE(peer.recv(milliseconds(150)));
            break;
        case FaultKind::Delay:
            // Silence well inside the 300 ms shows the datagram is held back; the next receive
            // then waits long enough to see it arrive unchanged.
            EXPECT_FALSE(peer.recv(milliseconds(100)));
            EXPECT_EQ(peer.recv(), sc.baseline(0, 0));
            break;
        case FaultKind::Duplicate:
            EXPECT_EQ(peer.recv(), sc.baseline(0, 0));
            EXPECT_EQ(peer.recv(), sc.baseline(0, 0));
            break;
        case FaultKind::Reorder:
            // The first datagram is held until another follows it, so nothing arrives before the
            // second trigger. Then number 1 overtakes number 0, and both keep the ordinals they
            // were made with.
            EXPECT_FALSE(peer.recv(milliseconds(150)));
            sc.trigger(f, 1);
            EXPECT_EQ(peer.recv(), sc.baseline(1, 1));
            EXPECT_EQ(peer.recv(), sc.baseline(0, 0));
            break;
        case FaultKind::ForeignSource: {
            // The content and board address stay right; only the source port differs from the
            // stream's usual one.
            EXPECT_EQ(peer.recv(milliseconds(2000), &from), sc.baseline(0, 0));
            EXPECT_EQ(addr_of(from), f.config.board_addr);
            EXPECT_NE(port_of(from), sc.board_port);
            break;
        }
        default: {
            const auto got = peer.recv();
            ASSERT_TRUE(got);
            // Compared as hex text so that a mismatch shows the two datagrams readably.
            EXPECT_EQ(to_hex(*got), to_hex(faulted(sc, fc.kind, sc.baseline(0, 0))));
            break;
        }
    }
    // The fault counts as applied even where it has nothing to change in this stream's bytes.
    EXPECT_EQ(f.board.faults().applied(fc.stream, fc.kind), 1u);
    EXPECT_FALSE(f.board.faults().active(fc.stream));
    sc.trigger(f, 7);
    // The number of datagrams the stream has made so far. A dropped one counts as well, so after a
    // drop the next flow control response still has ordinal 1; reorder needed two triggers.
    const uint16_t before = fc.kind == FaultKind::Reorder ? 2 : 1;
    EXPECT_EQ(peer.recv(milliseconds(2000), &from), sc.baseline(7, before));
    EXPECT_EQ(port_of(from), sc.board_port);
}

// Builds the full product of streams and kinds. A new enum value joins by itself, but needs a name
// in case_name(), and a new stream also needs a row in stream_case().
std::vector<FaultCase> all_cases() {
    std::vector<FaultCase> v;
    for (unsigned s = 0; s < kStreamCount; ++s) {
        for (unsigned k = 0; k < kFaultKindCount; ++k) {
            v.push_back({static_cast<Stream>(s), static_cast<FaultKind>(k)});
        }
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(EveryStream, BoardFaults, testing::ValuesIn(all_cases()), case_name);

TEST(BoardFaultSwitches, SkipCountAndParameters) {
    BoardFixture f(kArea, 100);
    Faults &faults = f.board.faults();
    const StreamCase &sc = stream_case(Stream::EtherboneReply);
    sc.prepare(f);
    // Let one reply through, then change the next two, with a chosen parameter.
    faults.set(Stream::EtherboneReply,
               {.kind = FaultKind::ReadbackMismatch, .param = 0xFF000000, .count = 2, .skip = 1});
    // With skip 1 and count 2, reply 0 passes, replies 1 and 2 are changed and reply 3 is normal
    // again.
    for (uint16_t i = 0; i < 4; ++i) {
        sc.trigger(f, i);
        Bytes want = sc.baseline(i, i);
        if (i == 1 || i == 2) {
            // The parameter is a mask over the 32-bit value at offset 16. 0xFF000000 touches its
            // first byte only, turning 0x11 into 0xEE.
            want[16] ^= 0xFF;
        }
        EXPECT_EQ(f.eb.recv(), want) << i;
    }
    EXPECT_EQ(faults.applied(Stream::EtherboneReply, FaultKind::ReadbackMismatch), 2u);
    // Faults of several kinds on one stream apply together; clear() switches them off.
    faults.set(Stream::EtherboneReply, {.kind = FaultKind::Long, .param = 24});
    faults.set(Stream::EtherboneReply, {.kind = FaultKind::WrongMagic, .param = 0x1234});
    sc.trigger(f, 9);
    const auto got = f.eb.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 24u);
    EXPECT_EQ(get_be16(*got, 0), 0x1234);
    // Ends the lengthening alone, so the next reply is back to 20 bytes.
    faults.clear(Stream::EtherboneReply, FaultKind::Long);
    sc.trigger(f, 10);
    EXPECT_EQ(f.eb.recv()->size(), 20u);
    faults.clear_all();
    sc.trigger(f, 11);
    EXPECT_EQ(f.eb.recv(), sc.baseline(11, 11));
}

TEST(BoardFaultSwitches, EveryNthDatagramAfterTheSkip) {
    BoardFixture f(kArea, 102);
    Faults &faults = f.board.faults();
    const StreamCase &sc = stream_case(Stream::EtherboneReply);
    sc.prepare(f);
    // One reply let through, then one in three dropped, twice.
    faults.set(Stream::EtherboneReply,
               {.kind = FaultKind::Drop, .count = 2, .skip = 1, .every = 3});
    std::vector<uint16_t> answered;
    for (uint16_t i = 0; i < 10; ++i) {
        sc.trigger(f, i);
        if (f.eb.recv(milliseconds(100))) {
            answered.push_back(i);
        }
    }
    EXPECT_EQ(answered, (std::vector<uint16_t>{0, 1, 2, 4, 5, 7, 8, 9}));
    EXPECT_EQ(faults.applied(Stream::EtherboneReply, FaultKind::Drop), 2u);
}

TEST(BoardFaultSwitches, RxStreamFaultsWhileRunning) {
    BoardFixture f(kArea, 101);
    RxSource &src = f.board.rx_source(0);
    RxSourceConfig c;
    c.frames_per_packet = 4;
    c.frames_per_second = 4000;  // 1,000 packets a second
    src.start(c);
    // Receiving one packet before setting the fault proves the stream is running and gives the id
    // that the gap search starts from.
    const auto first = f.iq.recv();
    ASSERT_TRUE(first);
    // Switched on while the stream runs: one sequence id skipped, seen as a gap by the host.
    f.board.faults().set(Stream::RxIq, {.kind = FaultKind::Drop, .count = 1});
    // The switch goes inactive once its single drop has been used up, so from here the gap exists.
    ASSERT_TRUE(eventually([&] { return !f.board.faults().active(Stream::RxIq); }));
    const uint64_t sent = src.stats().packets;
    // Packets after the dropped one are needed: a missing id at the very end of the run would not
    // show as a gap.
    ASSERT_TRUE(eventually([&] { return src.stats().packets >= sent + 5; }));
    src.stop();
    std::vector<uint16_t> ids = {get_be16(*first, 6)};
    for (const auto &b : f.iq.recv_all(milliseconds(100))) {
        ids.push_back(get_be16(b, 6));
    }
    ASSERT_GE(ids.size(), 2u);
    int gaps = 0;
    for (size_t i = 1; i < ids.size(); ++i) {
        // The cast keeps the step from 65535 to 0 from counting as a gap. Ids 4, 5, 7 give one
        // gap, at the 7.
        gaps += ids[i] != static_cast<uint16_t>(ids[i - 1] + 1);
    }
    EXPECT_EQ(gaps, 1);
}

}  // namespace
