// Through libecpri.so as a caller links it, against the stand-in driver: the life of a DMA
// record across openings and closings (a record opened twice, a closed record, a new session
// of the same record), the counters call with pointers left out, and flash ranges and
// addresses at the end of the 24-bit flash.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flash_ranges.h"
#include "rrupcie_dma.h"
#include "rrupcie_flash.h"
#include "stdout_capture.h"
#include "stub_fixture.h"

namespace pcie_test {
namespace {

using pcie_test::PrintTo;

// The record's bytes, to show that a call left it as it was.
std::vector<uint8_t> bytes_of(const rrupcie_dma_ctrl &dma) {
    const auto *p = reinterpret_cast<const uint8_t *>(&dma);
    return {p, p + sizeof(dma)};
}

using Opener = int32_t (*)(rrupcie_dma_ctrl *, const char *, uint8_t);

struct SessionCase {
    const char *name;
    Opener open;
    uint8_t zero_copy;
};

class DmaRecordSessions : public StubTest, public ::testing::WithParamInterface<SessionCase> {
  protected:
    int32_t open_record(rrupcie_dma_ctrl *dma) {
        return GetParam().open(dma, rrupcie_stub::device_path().c_str(), GetParam().zero_copy);
    }
};

// A second opening of an open record would lose its device, mappings and claims: it is
// refused and the record keeps working; once it is closed, another record gets the DMA.
TEST_P(DmaRecordSessions, OpeningAnOpenRecordIsRefusedAndLeavesItAsItWas) {
    rrupcie_dma_ctrl dma = dma_record(true, true, true);
    ASSERT_EQ(open_record(&dma), 0);
    const std::vector<uint8_t> before = bytes_of(dma);
    const int mappings = rrupcie_stub::live_mappings();
    {
        ecpri_test::OutputCapture err(2);
        EXPECT_EQ(open_record(&dma), -1);
        EXPECT_EQ(err.take(), "DMA record already open\n");
    }
    EXPECT_EQ(bytes_of(dma), before);
    EXPECT_EQ(rrupcie_stub::open_files(), 1);
    EXPECT_EQ(rrupcie_stub::live_mappings(), mappings);
    EXPECT_TRUE(rrupcie_stub::reader_claimed());
    EXPECT_TRUE(rrupcie_stub::writer_claimed());

    rrupcie_dma_cleanup(&dma);
    EXPECT_EQ(rrupcie_stub::open_files(), 0);
    EXPECT_EQ(rrupcie_stub::claims_dropped_by_close(), 0);
    rrupcie_dma_ctrl other = dma_record(true, true);
    ASSERT_EQ(open_record(&other), 0);
    rrupcie_dma_cleanup(&other);
}

// A closed record hands out nothing, and its next session starts with nothing available:
// no buffer of the earlier session comes out before a service step.
TEST_P(DmaRecordSessions, ANewSessionHandsOutNothingOfTheLastOne) {
    rrupcie_dma_ctrl dma = dma_record(true, true, true);
    ASSERT_EQ(open_record(&dma), 0);
    // Fill what the reader offers and let it loop back, leaving some of it untaken.
    dma.buffers_available_write = 16;
    dma.buffers_available_read = 8;
    dma.usr_read_buf_offset = 3;
    dma.usr_write_buf_offset = 5;

    rrupcie_dma_cleanup(&dma);
    EXPECT_EQ(rrupcie_dma_next_read_buffer(&dma), nullptr);
    EXPECT_EQ(rrupcie_dma_next_write_buffer(&dma), nullptr);

    ASSERT_EQ(open_record(&dma), 0);
    EXPECT_EQ(dma.buffers_available_read, 0);
    EXPECT_EQ(dma.buffers_available_write, 0);
    EXPECT_EQ(dma.usr_read_buf_offset, 0u);
    EXPECT_EQ(dma.usr_write_buf_offset, 0u);
    EXPECT_EQ(rrupcie_dma_next_read_buffer(&dma), nullptr);
    EXPECT_EQ(rrupcie_dma_next_write_buffer(&dma), nullptr);
    rrupcie_dma_cleanup(&dma);
}

INSTANTIATE_TEST_SUITE_P(Modes, DmaRecordSessions,
                         ::testing::Values(SessionCase{"LoopZeroCopy", rrupcie_dma_init, 1},
                                           SessionCase{"LoopLibraryBuffers", rrupcie_dma_init, 0},
                                           SessionCase{"ProgramLibraryBuffers",
                                                       rrupcie_dma_init_progmode, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// The loop-mode zero-copy road end to end: buffers looped back in the first session and left
// untaken are not handed out by the second one.
TEST_F(StubTest, LoopedBuffersOfAClosedSessionAreNotHandedOutAgain) {
    const std::string path = rrupcie_stub::device_path();
    rrupcie_dma_ctrl dma = dma_record(true, true, true);
    ASSERT_EQ(rrupcie_dma_init(&dma, path.c_str(), 1), 0);
    rrupcie_dma_process(&dma);
    for (uint32_t n = 0; uint8_t *buf = rrupcie_dma_next_write_buffer(&dma); ++n) {
        stamp(buf, n + 1);
    }
    rrupcie_dma_process(&dma);
    ASSERT_GT(dma.buffers_available_read, 8);
    while (dma.buffers_available_read > 8) {
        rrupcie_dma_next_read_buffer(&dma);
    }
    rrupcie_dma_cleanup(&dma);

    ASSERT_EQ(rrupcie_dma_init(&dma, path.c_str(), 1), 0);
    EXPECT_EQ(rrupcie_dma_next_read_buffer(&dma), nullptr);
    rrupcie_dma_process(&dma);
    for (const uint8_t *buf; (buf = rrupcie_dma_next_read_buffer(&dma)) != nullptr;) {
        ADD_FAILURE() << "buffer " << stamp_of(buf) << " of the first session handed out";
    }
    rrupcie_dma_cleanup(&dma);
}

struct NotOpenCase {
    const char *name;
    // Brings the record to the state under test.
    void (*arrange)(rrupcie_dma_ctrl *dma);
};

class DmaCleanupNotOpen : public StubTest, public ::testing::WithParamInterface<NotOpenCase> {};

// A cleanup of a record that is not open sends nothing, closes nothing (not even descriptor 0
// of a zeroed record) and leaves the record as it is.
TEST_P(DmaCleanupNotOpen, DoesNothing) {
    rrupcie_dma_ctrl dma = dma_record(true, true);
    {
        ecpri_test::OutputCapture err(2);
        GetParam().arrange(&dma);
    }
    const bool stdin_open = fcntl(0, F_GETFD) != -1;
    const std::vector<uint8_t> before = bytes_of(dma);
    const uint64_t claims = rrupcie_stub::request_count(RRUPCIE_IOCTL_LOCK);
    {
        ecpri_test::OutputCapture err(2);
        rrupcie_dma_cleanup(&dma);
        EXPECT_EQ(err.take(), "");
    }
    EXPECT_EQ(bytes_of(dma), before);
    EXPECT_EQ(rrupcie_stub::request_count(RRUPCIE_IOCTL_LOCK), claims);
    EXPECT_EQ(fcntl(0, F_GETFD) != -1, stdin_open);
    // The record can still be opened.
    ASSERT_EQ(rrupcie_dma_init(&dma, rrupcie_stub::device_path().c_str(), 1), 0);
    rrupcie_dma_cleanup(&dma);
}

INSTANTIATE_TEST_SUITE_P(
    States, DmaCleanupNotOpen,
    ::testing::Values(NotOpenCase{"NeverOpened", [](rrupcie_dma_ctrl *) {}},
                      NotOpenCase{"OpeningRefused",
                                  [](rrupcie_dma_ctrl *dma) {
                                      rrupcie_stub::set_claim_status(0);
                                      rrupcie_dma_init(dma, rrupcie_stub::device_path().c_str(), 1);
                                      rrupcie_stub::set_claim_status(1);
                                  }},
                      NotOpenCase{"AlreadyClosed",
                                  [](rrupcie_dma_ctrl *dma) {
                                      rrupcie_dma_init(dma, rrupcie_stub::device_path().c_str(), 1);
                                      rrupcie_dma_cleanup(dma);
                                  }}),
    [](const auto &info) { return std::string(info.param.name); });

// A caller may ask for some counters only: the others' pointers are null.
TEST_F(StubTest, InfoWritesOnlyThroughTheGivenPointers) {
    const int fd = open_device();
    rrupcie_stub::set_packet_counters({11, 12, 13, 14, 15, 16});
    rrupcie_dma_get_info(fd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    uint64_t rtcack = 0;
    uint64_t nwfree = 0;
    rrupcie_dma_get_info(fd, nullptr, &rtcack, nullptr, nullptr, nullptr, &nwfree);
    EXPECT_EQ(rtcack, 12u);
    EXPECT_EQ(nwfree, 16u);
}

class PcieFlashEnd : public StubTest,
                     public ::testing::WithParamInterface<ecpri_test::FlashRange> {};

// A range that runs past the end of the flash would wrap to address 0 and erase the boot
// sector: it is refused before anything reaches the device. One that ends at the last byte is
// written.
TEST_P(PcieFlashEnd, WriteRangeAtTheEndOfTheFlash) {
    const ecpri_test::FlashRange &r = GetParam();
    const int fd = open_device();
    const std::vector<uint8_t> boot(256, 0x5A);
    rrupcie_stub::flash_fill(0, boot);
    rrupcie_stub::clear_bus_log();
    const std::vector<uint8_t> data(512, 0x3C);
    std::string printed;
    int32_t rc;
    {
        ecpri_test::OutputCapture out;
        rc = rrupcie_flash_write(fd, data.data(), r.base, r.size, nullptr, nullptr);
        printed = out.take();
    }
    EXPECT_EQ(rc, r.rc);
    EXPECT_EQ(rrupcie_stub::flash_contents(0, 256), boot);
    if (r.rc == 0) {
        EXPECT_EQ(rrupcie_stub::flash_contents(r.base, r.size),
                  std::vector<uint8_t>(data.begin(), data.begin() + r.size));
        EXPECT_EQ(rrupcie_stub::flash_erased_sectors(), std::vector<uint32_t>{0xFF0000});
        return;
    }
    EXPECT_NE(printed.find("runs past the end of the flash\n"), std::string::npos) << printed;
    EXPECT_TRUE(rrupcie_stub::bus_log().empty());
    EXPECT_TRUE(rrupcie_stub::flash_erased_sectors().empty());
}

INSTANTIATE_TEST_SUITE_P(Ranges, PcieFlashEnd, ::testing::ValuesIn(ecpri_test::flash_end_ranges()),
                         [](const auto &info) { return std::string(info.param.name); });

// The flash sees only 24 address bits: an address above them would read another byte, so it
// is refused without a shift and reads as an idle data line.
TEST_F(StubTest, FlashReadAboveTwentyFourBitsIsRefused) {
    const int fd = open_device();
    rrupcie_stub::flash_fill(0x000010, {0x5A});
    rrupcie_stub::flash_fill(0xFFFFFF, {0xA5});
    EXPECT_EQ(rrupcie_flash_read(fd, 0xFFFFFF), 0xA5);
    for (const uint32_t addr : {0x01000000u, 0x01000010u, 0xFFFFFFFFu}) {
        rrupcie_stub::clear_bus_log();
        ecpri_test::OutputCapture out;
        EXPECT_EQ(rrupcie_flash_read(fd, addr), 0xFF) << std::hex << addr;
        EXPECT_TRUE(rrupcie_stub::bus_log().empty()) << std::hex << addr;
        EXPECT_NE(out.take().find("beyond the 24-bit flash\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace pcie_test
