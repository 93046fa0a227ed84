// Report, tilt reply, greeting and command datagrams, in their byte forms and through real
// sockets to the test backend.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

#include "loopback.h"
#include "site_datagrams.h"
#include "test_backend.h"

using namespace std::chrono_literals;
using Bytes = std::array<uint8_t, 8>;

namespace {

// Copies the C array into a std::array, which EXPECT_EQ can compare and print as a whole.
Bytes bytes_of(const report_bytes &r) {
    Bytes b;
    std::copy(std::begin(r.b), std::end(r.b), b.begin());
    return b;
}

constexpr uint8_t kArea = 140;
constexpr uint16_t kPort = 6666;

// The daemon's backend socket on the pair's host address, the backend on its board address.
class BackendLink : public testing::Test {
  protected:
    // The test backend is made before the daemon's socket opens. open_backend_socket takes no
    // arguments, so the globals are filled first: addr1 with the host end, addr with the board
    // end.
    void SetUp() override {
        pair_ = ecpri_test::loopback_pair_for_test(kArea);
        backend_ = std::make_unique<sitesim::TestBackend>(pair_.board, kPort);
        backend_->set_daemon(pair_.host, kPort);
        backend_->set_pace(0ms);
        set_address(&addr1, pair_.host.c_str(), kPort);
        set_address(&addr, pair_.board.c_str(), kPort);
        ASSERT_GE(open_backend_socket(), 0);
    }
    void TearDown() override {
        close(sockfd);
        // sockfd is a global that outlives the fixture, and the kernel may hand the closed number
        // to another socket, so it is reset between tests.
        sockfd = -1;
    }
    ecpri_test::LoopbackPair pair_;
    std::unique_ptr<sitesim::TestBackend> backend_;
};

}  // namespace

TEST(ReportWord, FieldsAndByteForm) {
    struct Case {
        int32_t id, value, type;
        uint64_t word;
        Bytes bytes;
    };
    // The word holds the value in bits 8 to 31, the id in bits 2 to 7 and the type in bits 0 and
    // 1, sent big-endian. The first row is 1234 * 256 + 1 * 4 + 0 = 315908. A value beyond 24 bits
    // loses its top: (1 << 24) + 5 goes out as 5, giving 5 * 256 + 3 * 4 + 0 = 0x50C.
    const Case cases[] = {
        {1, 1234, REPORT_ANALOGUE, 315908, {0, 0, 0, 0, 0x00, 0x04, 0xD2, 0x04}},
        {ret_not_responding, 0, REPORT_EVENT, 14, {0, 0, 0, 0, 0, 0, 0, 0x0E}},
        {ret_alarm_event(2, 0), 0, REPORT_EVENT, 98, {0, 0, 0, 0, 0, 0, 0, 0x62}},
        {5, -1, REPORT_DIGITAL, 0xFFFFFF15u, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x15}},
        {3, (1 << 24) + 5, REPORT_ANALOGUE, 0x50C, {0, 0, 0, 0, 0x00, 0x00, 0x05, 0x0C}},
        {63, 0x7FFFFF, 3, 0x7FFFFFFFu, {0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        const uint64_t word = sendtoudp(c.id, c.value, c.type);
        EXPECT_EQ(word, c.word);
        // A negative value must not spread its sign into the upper half of the 64-bit word.
        EXPECT_EQ(word >> 32, 0u);
        EXPECT_EQ(bytes_of(uint64tobyte(word)), c.bytes);
        // The decoded value is not compared here, because the row with (1 << 24) + 5 comes back as
        // 5.
        const auto decoded = sitesim::TestBackend::decode(c.bytes);
        EXPECT_EQ(decoded.id, c.id);
        EXPECT_EQ(decoded.type, c.type);
    }
    // The decoder has to extend the sign from 24 bits: 0xFFFFFF reads as -1, not 16777215.
    EXPECT_EQ(sitesim::TestBackend::decode(bytes_of(uint64tobyte(sendtoudp(5, -1, 0)))).value, -1);
}

TEST(ReportWord, AlarmEventIdsOfRetsOneToFive) {
    // Each RET takes a block of ten ids starting at 14, so RET 5 with alarm 5 is 14 + 4 * 10 + 5 =
    // 59.
    EXPECT_EQ(ret_alarm_event(1, 0), 14);
    EXPECT_EQ(ret_alarm_event(1, 5), 19);
    EXPECT_EQ(ret_alarm_event(5, 0), 54);
    EXPECT_EQ(ret_alarm_event(5, 5), 59);
}

// Byte 7 is 0xC8 + 4 * RET number, so RET 3 gives 0xD4. Read as a report word, that is id 50 + RET
// number with type 0. Byte 6 takes just the low tilt byte: 0x1234 leaves 0x34, and byte 5 stays 0.
TEST(TiltReply, CarriesTheLowTiltByteAndTheRetId) {
    EXPECT_EQ(bytes_of(tilt_reply_bytes(1, 70)), (Bytes{0, 0, 0, 0, 0, 0, 0x46, 0xCC}));
    EXPECT_EQ(bytes_of(tilt_reply_bytes(3, 70)), (Bytes{0, 0, 0, 0, 0, 0, 0x46, 0xD4}));
    EXPECT_EQ(bytes_of(tilt_reply_bytes(2, 0x1234)), (Bytes{0, 0, 0, 0, 0, 0, 0x34, 0xD0}));
    const uint8_t byte7[] = {0xCC, 0xD0, 0xD4, 0xD8, 0xDC};
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(tilt_reply_bytes(n, 0).b[7], byte7[n - 1]) << n;
    }
}

TEST(Greeting, IsHelloClientAndZerosToOneHundredBytes) {
    uint8_t g[EMU_GREETING_BYTES];
    // The non-zero fill exposes any byte that greeting_bytes fails to write.
    memset(g, 0xAA, sizeof(g));
    greeting_bytes(g);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(g), 12), "Hello Client");
    for (int i = 12; i < EMU_GREETING_BYTES; ++i) {
        EXPECT_EQ(g[i], 0) << i;
    }
}

TEST(Command, DecodesEveryKind) {
    site_command c;
    // Byte 0 selects the kind; for kind 0 the RET number, mode and tilt step follow, and the
    // trailing nines have no effect on them.
    const uint8_t ret[] = {0, 2, 2, 5, 9, 9, 9, 9};
    ASSERT_EQ(parse_command(ret, 8, &c), 1);
    EXPECT_EQ(c.ret, 2);
    EXPECT_EQ(c.mode, RET_MODE_SET_TILT);
    EXPECT_EQ(c.tilt_step, 5);

    // Kinds 1 to 3 carry one UID in pieces of 6, 7 and 6 bytes at offsets 0, 6 and 13. Only the
    // first piece spends a byte on the RET number.
    const uint8_t part1[] = {1, 3, 10, 11, 12, 13, 14, 15};
    ASSERT_EQ(parse_command(part1, 8, &c), 1);
    EXPECT_EQ(c.ret, 3);
    EXPECT_EQ(c.uid_offset, 0);
    EXPECT_EQ(std::vector<uint8_t>(c.uid, c.uid + c.uid_count),
              (std::vector<uint8_t>{10, 11, 12, 13, 14, 15}));
    const uint8_t part2[] = {2, 16, 17, 18, 19, 20, 21, 22};
    ASSERT_EQ(parse_command(part2, 8, &c), 1);
    EXPECT_EQ(c.uid_offset, 6);
    EXPECT_EQ(std::vector<uint8_t>(c.uid, c.uid + c.uid_count),
              (std::vector<uint8_t>{16, 17, 18, 19, 20, 21, 22}));
    // The last piece ends at 13 + 6 = EMU_UID_BYTES, so the final 99 is left out.
    const uint8_t part3[] = {3, 23, 24, 25, 26, 27, 28, 99};
    ASSERT_EQ(parse_command(part3, 8, &c), 1);
    EXPECT_EQ(c.uid_offset, 13);
    EXPECT_EQ(c.uid_offset + c.uid_count, EMU_UID_BYTES);
    EXPECT_EQ(std::vector<uint8_t>(c.uid, c.uid + c.uid_count),
              (std::vector<uint8_t>{23, 24, 25, 26, 27, 28}));

    // Any non-zero switch byte counts as on: 7 decodes to 1.
    const uint8_t radio[] = {4, 7, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(parse_command(radio, 8, &c), 1);
    EXPECT_EQ(c.radio_on, 1);
    EXPECT_EQ(c.radio_alarm, 0);

    // An unknown kind returns 0, yet the kind field is still filled in.
    const uint8_t other[] = {5, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(parse_command(other, 8, &c), 0);
    EXPECT_EQ(c.kind, 5);

    // A short datagram reads as zero-padded.
    const uint8_t shorter[] = {0, 1};
    ASSERT_EQ(parse_command(shorter, sizeof(shorter), &c), 1);
    EXPECT_EQ(c.ret, 1);
    EXPECT_EQ(c.mode, RET_MODE_NORMAL);
}

// The shortest datagram that carries every field of its kind; shorter ones are not commands.
TEST(Command, LengthOfTheFieldsOfEachKind) {
    struct Case {
        std::vector<uint8_t> bytes;
        size_t length;
    };
    const Case cases[] = {
        {{}, 3},                  // read as kind 0, mode 0: the mode is missing
        {{0, 1}, 3},              // normal
        {{0, 1, 1}, 3},           // calibrate
        {{0, 2, 2}, 4},           // set tilt: its step
        {{0, 3, 3}, 3},           // get tilt
        {{0, 3, 9}, 3},           // no such mode
        {{1, 1, 2, 3}, 8},        // UID part 1: RET and UID bytes 0-5
        {{2}, 8},                 // UID part 2: UID bytes 6-12
        {{3, 1, 2, 3, 4, 5}, 7},  // UID part 3: UID bytes 13-18, b7 unused
        {{4}, 3},                 // radio state: on and alarm
        {{5}, 1},                 // no such kind: ignored anyway
    };
    for (const Case &c : cases) {
        site_command cmd;
        parse_command(c.bytes.data(), c.bytes.size(), &cmd);
        EXPECT_EQ(command_length(&cmd), c.length) << testing::PrintToString(c.bytes);
    }
}

// Steps 1 to 11 map to 10 * step + 10, so step 5 is 60; the neighbours 0 and 12 give -1.
TEST(Command, TiltSteps) {
    EXPECT_EQ(tilt_of_step(1), 20);
    EXPECT_EQ(tilt_of_step(5), 60);
    EXPECT_EQ(tilt_of_step(11), 120);
    EXPECT_EQ(tilt_of_step(0), -1);
    EXPECT_EQ(tilt_of_step(12), -1);
}

TEST_F(BackendLink, GreetingFirstThenReportsAndTiltReplies) {
    send_greeting();
    ASSERT_TRUE(backend_->wait_greeting(2s));
    EXPECT_EQ(send_report(1, 1234, REPORT_ANALOGUE), 315908u);
    send_report(7, -2, REPORT_DIGITAL);
    send_tilt_reply(1, 70);
    // The backend records a tilt reply as a report too, hence three entries from two send_report
    // calls.
    ASSERT_TRUE(backend_->wait_reports([](const auto &r) { return r.size() == 3; }, 2s));
    const auto r = backend_->reports();
    EXPECT_EQ(r[0].bytes, (Bytes{0, 0, 0, 0, 0x00, 0x04, 0xD2, 0x04}));
    EXPECT_EQ(r[1].value, -2);
    EXPECT_EQ(r[1].id, 7);
    EXPECT_EQ(r[1].type, REPORT_DIGITAL);
    EXPECT_EQ(r[2].bytes, (Bytes{0, 0, 0, 0, 0, 0, 0x46, 0xCC}));
    EXPECT_TRUE(backend_->problems().empty());
}

TEST_F(BackendLink, CommandsFromAnotherAddressAreIgnored) {
    // Binding to port 0 lets the kernel pick a free port, so only the source address tells the
    // senders apart.
    const auto send_from = [&](const std::string &ip, const std::vector<uint8_t> &bytes) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        set_address(&me, ip.c_str(), 0);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof(me)), 0);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&addr1),
               sizeof(addr1));
        close(fd);
    };
    std::string stranger = pair_.board;
    stranger.back() = '3';
    // The stranger sends first: if its datagram were accepted, receive_command would return it
    // before the backend's.
    send_from(stranger, {0, 1, 3, 0, 0, 0, 0, 0});
    // From the backend's address, any port: taken; bytes after the eighth are dropped.
    send_from(pair_.board, {4, 1, 1, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE});
    uint8_t got[EMU_COMMAND_BYTES];
    sockaddr_in from{};
    ASSERT_EQ(receive_command(got, &from), 8);
    EXPECT_EQ(from.sin_addr.s_addr, addr.sin_addr.s_addr);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 8), (std::vector<uint8_t>{4, 1, 1, 0, 0, 0, 0, 0}));
}

// Three threads send on one socket; each datagram is one thread's own 8 bytes.
TEST_F(BackendLink, ConcurrentSendersNeverMixBytes) {
    constexpr int kPerThread = 300;
    std::vector<std::thread> threads;
    for (int id = 1; id <= 3; ++id) {
        threads.emplace_back([id] {
            for (int v = 0; v < kPerThread; ++v) {
                // The value names its sender: 300 counts stay below 100000, so value / 100000
                // gives back the id, and the type follows from the id as well. Bytes mixed between
                // threads would break these relations. The largest value, 300299, fits in the
                // 24-bit field.
                send_report(id, id * 100000 + v, id % 2);
                if (v % 20 == 0) {
                    std::this_thread::sleep_for(1ms);  // room for the backend to drain
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    ASSERT_TRUE(
        backend_->wait_reports([](const auto &r) { return r.size() == 3 * kPerThread; }, 5s));
    std::set<int32_t> seen;
    for (const auto &r : backend_->reports()) {
        ASSERT_GE(r.id, 1);
        ASSERT_LE(r.id, 3);
        EXPECT_EQ(r.type, r.id % 2);
        EXPECT_EQ(r.value / 100000, r.id);
        seen.insert(r.value);
    }
    // With 900 reports received, 900 distinct values mean that none was duplicated and none was
    // lost.
    EXPECT_EQ(seen.size(), 3u * kPerThread);
}
