// The PCIe self test against the stand-in: its packets really travel through the DMA
// loopback, and a lost packet shows in the counts and the log file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ecpri_bist.h"
#include "ecpri_trnpif/ecpri_packet.h"
#include "stdout_capture.h"
#include "stub_fixture.h"

namespace pcie_test {
namespace {

using pcie_test::PrintTo;

constexpr uint64_t kPackets = 100 * 127;

// The self test writes "example.log" into the working directory: the tests run in a
// directory of their own, the same one for the whole program since the log file is opened
// once per process.
class SelfTest : public StubTest {
  protected:
    void SetUp() override {
        StubTest::SetUp();
        static const std::string dir = [] {
            char tmpl[] = "/tmp/pcie_self_test_XXXXXX";
            const char *d = mkdtemp(tmpl);
            return std::string(d == nullptr ? "/tmp" : d);
        }();
        ASSERT_EQ(chdir(dir.c_str()), 0);
        log_start_ = log_text().size();
    }

    static std::string log_text() {
        std::ifstream in("example.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string new_log_lines() const { return log_text().substr(log_start_); }

  private:
    size_t log_start_ = 0;
};

TEST_F(SelfTest, EveryPacketTravelsThroughTheDmaLoopback) {
    ecpri_bist1(rrupcie_stub::device_path().c_str());
    const rrupcie_stub::DmaState s = rrupcie_stub::dma_state();
    EXPECT_EQ(s.looped, kPackets);
    EXPECT_EQ(s.dropped, 0u);
    EXPECT_TRUE(s.loopback);
    EXPECT_EQ(s.reader.loop_progn, 1);  // the closing request stops both in loop mode
    EXPECT_FALSE(s.reader.enabled);
    EXPECT_FALSE(s.writer.enabled);
    EXPECT_FALSE(rrupcie_stub::reader_claimed());
    EXPECT_FALSE(rrupcie_stub::writer_claimed());
    // Passes whose counts agree add up.
    EXPECT_EQ(neveri, kPackets);
    EXPECT_EQ(neverj, kPackets);
    EXPECT_EQ(new_log_lines().find("self test pass"), std::string::npos);
}

struct DropCase {
    const char *name;
    uint64_t dropped_packet;  // number of the packet lost, counted over the whole test
    uint64_t final_count;     // the counts after the last pass
    const char *log_line;
};

class SelfTestDrop : public SelfTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(SelfTestDrop, LostPacketShowsInTheCountsAndTheLog) {
    const DropCase &c = GetParam();
    rrupcie_stub::drop_looped_buffers(c.dropped_packet);
    ecpri_bist1(rrupcie_stub::device_path().c_str());
    EXPECT_EQ(rrupcie_stub::dma_state().dropped, 1u);
    EXPECT_EQ(neveri, c.final_count);
    EXPECT_EQ(neverj, c.final_count);
    const std::string log = new_log_lines();
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    EXPECT_EQ(ecpri_test::count_of(log, "self test pass"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfTestDrop,
    ::testing::Values(
        // A loss in the last pass leaves the counts cleared.
        DropCase{"InTheLastPass", kPackets - 1, 0,
                 "self test pass 99: 12700 packets written, 12699 parsed"},
        // After a loss in an earlier pass the counts start again and agree at the end.
        DropCase{"InAnEarlierPass", 127 * 40 + 3, 59 * 127,
                 "self test pass 40: 5207 packets written, 5206 parsed"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SelfTest, MissingDeviceEndsTheProcessWithStatusOne) {
    EXPECT_EXIT(ecpri_bist1("/nonexistent/rrupcie9"), ::testing::ExitedWithCode(1),
                "^Could not open device\n$");
}

TEST_F(SelfTest, ClaimedDmaEndsTheProcessWithStatusOne) {
    const int fd = open_device();
    ASSERT_NE(rrupcie_request_dma(fd, 1, 0), 0);
    EXPECT_EXIT(ecpri_bist1(rrupcie_stub::device_path().c_str()), ::testing::ExitedWithCode(1),
                "^DMA not available\n$");
}

TEST(SelfTestPlaceholder, DoesNothing) {
    ecpri_bist2();
}

}  // namespace
}  // namespace pcie_test
