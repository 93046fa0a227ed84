// The board's Etherbone register bus on B:1234, driven with plain host sockets.
#include <gtest/gtest.h>

#include "board_fixture.h"

using namespace boardsim;
using namespace boardsim_test;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t kArea = 30;

// A read of one register in 20 bytes: the write count is 0 and the read count 1, followed by the
// base return address, used here as a sequence number, and the address to read.
Bytes read_request(uint32_t seq, uint32_t addr) {
    return cat(cat(hex("4E 6F 10 44 00000000 00 0F 00 01"), be32(seq)), be32(addr));
}

// The counts are swapped to one write and no read, and the two words become the target address and
// the value.
Bytes write_request(uint32_t addr, uint32_t value) {
    return cat(cat(hex("4E 6F 10 44 00000000 00 0F 01 00"), be32(addr)), be32(value));
}

// Adds the register-bus shorthand to the board fixture. Reads wait for their reply, while writes
// have none and return at once.
struct EtherboneFixture : BoardFixture {
    explicit EtherboneFixture(uint8_t index, const Tweak &tweak = nullptr)
        : BoardFixture(kArea, index, tweak) {}
    void send(const Bytes &b) const { to_eb(b); }
    // Value of a register read over the wire (the reply's echo checked).
    uint32_t read(uint32_t seq, uint32_t addr) const {
        send(read_request(seq, addr));
        const auto reply = eb.recv();
        EXPECT_TRUE(reply);
        // Leaving here keeps the fixed offsets below inside the reply.
        if (!reply || reply->size() != 20) {
            return 0xFFFFFFFF;
        }
        // Bytes 12 to 15 return the sequence number, and the value follows in 16 to 19.
        EXPECT_EQ(Bytes(reply->begin() + 12, reply->begin() + 16), be32(seq));
        return get_be32(*reply, 16);
    }
};

TEST(BoardEtherbone, WriteExampleIsAppliedWithoutReply) {
    EtherboneFixture f(1);
    f.send(hex("4E 6F 10 44 00 00 00 00 00 0F 01 00 02 00 00 90 12 34 56 78"));
    // The wait proves that no reply comes and also gives the board time to apply the write before
    // the peek.
    EXPECT_FALSE(f.eb.recv(milliseconds(150)));
    EXPECT_EQ(f.board.bus().peek(0x02000090), 0x12345678u);
    const auto log = f.board.bus().access_log();
    // Only access over the wire is logged; the peek above adds no entry.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].write);
    EXPECT_EQ(log[0].addr, 0x02000090u);
    EXPECT_EQ(log[0].value, 0x12345678u);
}

TEST(BoardEtherbone, ReadExampleIsAnsweredInWriteFormFromBoardPort) {
    EtherboneFixture f(2);
    f.board.bus().poke(0x02002040, 0xCAFEF00D);  // a plain register (TIME_NOW runs)
    f.send(hex("4E 6F 10 44 00 00 00 00 00 0F 00 01 00 00 03 E8 02 00 20 40"));
    sockaddr_in from{};
    const auto reply = f.eb.recv(milliseconds(2000), &from);
    ASSERT_TRUE(reply);
    // The answer has a write count of 1 and a read count of 0. 0x3E8 is the return address from
    // the request, and the register's value follows it.
    EXPECT_EQ(to_hex(*reply), "4E 6F 10 44 00 00 00 00 00 0F 01 00 00 00 03 E8 CA FE F0 0D");
    EXPECT_EQ(addr_of(from), f.config.board_addr);
    EXPECT_EQ(port_of(from), 1234);
    const auto log = f.board.bus().access_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].write);
    EXPECT_EQ(log[0].value, 0xCAFEF00Du);
}

TEST(BoardEtherbone, EchoesEveryBaseReturnAddress) {
    EtherboneFixture f(3);
    f.board.bus().poke(0x10, 77);
    // 16-bit counters at their wrap, and the 32-bit counter of the SDR call library.
    for (const uint32_t seq : {0u, 1000u, 0xFFFFu, 0x10000u, 0x12345678u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seq);
        EXPECT_EQ(f.read(seq, 0x10), 77u);
    }
}

TEST(BoardEtherbone, ScratchReadsBackAndIdentifierHoldsText) {
    const std::string id = "0123456789abctarvo vetl x";
    EtherboneFixture f(4, [&](BoardConfig &c) { c.identifier = id; });
    struct Case {
        uint32_t value;
    };
    for (const Case k : {Case{0xDEADC0DE}, Case{0}, Case{0xFFFFFFFF}}) {
        // No reply confirms the write, but the read after it leaves from the same socket and is
        // handled second.
        f.send(write_request(kRegScratch, k.value));
        EXPECT_EQ(f.read(1, kRegScratch), k.value);
    }
    std::string text;
    for (uint32_t i = 0; i < 32; ++i) {
        // The text is stored one character per 32-bit register, so character i is at offset 4 * i
        // and a zero ends it.
        const uint32_t v = f.read(100 + i, kRegIdentifier + 4 * i);
        ASSERT_LT(v, 256u) << "byte " << i;
        if (v == 0) {
            break;
        }
        text += static_cast<char>(v);
    }
    EXPECT_EQ(text, id);
    // The last of 256 registers, far behind the text, must read as zero.
    EXPECT_EQ(f.read(200, kRegIdentifier + 4 * 255), 0u);
}

TEST(BoardEtherbone, DefaultIdentifierNamesAnAcceptedBoard) {
    const std::string id = kDefaultIdentifier;
    // The substring below ends at character 13 + 11 = 24, and substr would throw if the text were
    // shorter than its start.
    ASSERT_GE(id.size(), 24u);
    EXPECT_EQ(id.substr(13, 11), "tarvo melko");
}

TEST(BoardEtherbone, HooksAnswerAndObserveAccesses) {
    EtherboneFixture f(5);
    std::vector<uint32_t> written;
    std::mutex mu;
    // The hook changes only the answer: 10 is stored and 15 is read. Once the hook is removed
    // below, the stored 10 shows again.
    f.board.bus().set_read_hook(0x02000024, [](uint32_t, uint32_t stored) { return stored + 5; });
    f.board.bus().set_write_hook(0x02000090, [&](uint32_t, uint32_t v) {
        // The hook runs on the board's side while the test thread reads the list, so both take the
        // lock.
        std::lock_guard lock(mu);
        written.push_back(v);
    });
    f.board.bus().poke(0x02000024, 10);
    EXPECT_EQ(f.read(1, 0x02000024), 15u);
    f.send(write_request(0x02000090, 0x41));
    f.send(write_request(0x02000090, 0x42));
    // The reply to this read also shows that both earlier writes have been handled, so the list
    // can be compared.
    EXPECT_EQ(f.read(2, 0x02000090), 0x42u);  // stored before the hook ran
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(written, (std::vector<uint32_t>{0x41, 0x42}));
    }
    f.board.bus().set_read_hook(0x02000024, nullptr);
    EXPECT_EQ(f.read(3, 0x02000024), 10u);
}

TEST(BoardEtherbone, ReplyGoesToTheSendersPort) {
    EtherboneFixture f(6);
    // A second host socket on a port other than 1234, to show that the board answers the sender
    // and not a fixed port.
    HostPeer other(f.config.host_addr, 41234);
    f.board.bus().poke(0x8, 9);
    other.send(f.config.board_addr, 1234, read_request(5, 0x8));
    const auto reply = other.recv();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[19], 9);
    EXPECT_FALSE(f.eb.recv(milliseconds(100)));
}

TEST(BoardEtherbone, MalformedRequestsAreIgnored) {
    EtherboneFixture f(7);
    const Bytes good = read_request(1, 0x4);
    Bytes bad_magic = good;
    bad_magic[1] = 0x6E;
    // The header is whole but the last address byte is missing; the next case stops one byte short
    // of the 12-byte header.
    const Bytes short_read(good.begin(), good.begin() + 19);  // counts call for 20
    const Bytes header_only(good.begin(), good.begin() + 11);
    for (const auto &b : {bad_magic, short_read, header_only}) {
        f.send(b);
    }
    // Ignored requests give no reply to wait for, so the board's counter is polled until all three
    // have arrived.
    EXPECT_TRUE(eventually([&] { return f.board.endpoint_stats().etherbone_malformed == 3; }));
    EXPECT_FALSE(f.eb.recv(milliseconds(100)));
    EXPECT_TRUE(f.board.bus().access_log().empty());
}

TEST(BoardEtherbone, MultiRecordReadAnswersEveryAddress) {
    EtherboneFixture f(8);
    f.board.bus().poke(0x100, 1);
    f.board.bus().poke(0x200, 2);
    // Two addresses follow a single return address. The reply carries that address once, then both
    // values in the order asked.
    f.send(
        cat(cat(hex("4E 6F 10 44 00000000 00 0F 00 02"), be32(9)), cat(be32(0x100), be32(0x200))));
    const auto reply = f.eb.recv();
    ASSERT_TRUE(reply);
    EXPECT_EQ(to_hex(*reply),
              "4E 6F 10 44 00 00 00 00 00 0F 02 00 00 00 00 09 00 00 00 01 00 00 00 02");
}

}  // namespace
