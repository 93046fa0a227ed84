// Flash programming and FPGA reload over Etherbone against the simulated board's flash: the
// shift's register steps, reads, writes spanning sectors and pages in both chip-select modes,
// a stuck bit, a flash that stays busy, failed status reads, a shift that never ends, an
// unreachable board, and the reload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecpri_driver.h"
#include "ecpri_otaif/flash_shift.h"
#include "eventually.h"
#include "flash_rig.h"
#include "stdout_capture.h"

namespace {

using boardsim::FaultKind;
using boardsim::FlashConfig;
using boardsim::Stream;
using ecpri_test::count_of;
using ota_test::Bytes;
using ota_test::FlashRig;
using ota_test::ProgressLog;

constexpr uint8_t kArea = 134;

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i * 13 + seed);
    }
    return b;
}

// The write's result, what it printed and what it reported.
struct WriteRun {
    int rc;
    std::string printed;
    std::vector<std::string> reports;
};

WriteRun run_write(FlashRig &rig, const Bytes &data, uint32_t base, uint32_t size) {
    ProgressLog progress;
    ecpri_test::OutputCapture out;
    const int rc =
        etherbone_flash_write(rig.x(), data.data(), base, size, ProgressLog::report, &progress);
    return {rc, out.take(), progress.lines};
}

TEST(EtherboneFlash, ReadIsOneFramedFortyBitShift) {
    FlashRig rig(kArea);
    rig.flash().fill(0x123456, {0x5A});
    EXPECT_EQ(etherbone_flash_read(rig.x(), 0x123456), 0x5A);
    rig.sync();
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x2000, 0}, {0x1808, 0x03}, {0x180C, 0x12345600}, {0x1800, 0x2801}, {0x2000, 1}};
    EXPECT_EQ(rig.writes(), expected);
    // The done bit polled after the start, then the received word.
    EXPECT_EQ(rig.reads(), (std::vector<uint32_t>{0x1804, 0x1810, 0x1814}));
    EXPECT_EQ(etherbone_flash_get_erase_block_size(rig.x()), 65536);
    EXPECT_EQ(mboardif_flash_get_erase_block_size(rig.x()), 65536);
    EXPECT_EQ(mboardif_flash_read(rig.x(), 0x123456), 0x5A);
}

TEST(EtherboneFlash, ShiftLengthOutsideEightToFortyWritesNothing) {
    FlashRig rig(kArea);
    for (const int bits : {-1, 0, 7, 41, 64}) {
        etherbone_ioctl_flash m{bits, 0x0500000000, 0};
        EXPECT_EQ(etherbone_flash_spi(rig.x(), &m), -22) << bits;
    }
    etherbone_ioctl_flash m{40, 0x0312345600, 0};
    EXPECT_EQ(etherbone_flash_spi(rig.x(), &m), 0) << "unselected: MISO idles high";
    EXPECT_EQ(m.rx_data, 0xFFFFFFFFFFu);
    rig.sync();
    EXPECT_EQ(rig.writes().size(), 3u);
}

TEST(EtherboneFlash, ReadIdInBothChipSelectModes) {
    for (const bool software : {true, false}) {
        FlashConfig cfg;
        cfg.software_chip_select = software;
        FlashRig rig(kArea, cfg);
        EXPECT_EQ(ebota_flash_read_id(rig.x(), 0x9F), 0x20BA18u) << software;
    }
}

struct Mode {
    const char *name;
    bool software_chip_select;
    int unit;
    decltype(&etherbone_flash_write) write;
};

void PrintTo(const Mode &m, std::ostream *os) {
    *os << m.name;
}

class FlashWriteModes : public testing::TestWithParam<Mode> {};

TEST_P(FlashWriteModes, WritesARangeSpanningSectorsAndPagesByteExact) {
    FlashConfig cfg;
    cfg.software_chip_select = GetParam().software_chip_select;
    FlashRig rig(kArea, cfg);
    rig.flash().fill(0x10000, Bytes(0x20000, 0x00));  // two sectors of old contents
    const uint32_t base = 0x1FF80;
    const Bytes data = pattern(600, 3);  // 128 bytes up to the sector end, then 472
    ProgressLog progress;
    std::string printed;
    int rc;
    {
        ecpri_test::OutputCapture out;
        rc = GetParam().write(rig.x(), data.data(), base, 600, ProgressLog::report, &progress);
        printed = out.take();
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(printed, "flash_program_size: " + std::to_string(GetParam().unit) + "\n");
    EXPECT_EQ(rig.flash().contents(base, 600), data);
    EXPECT_EQ(rig.flash().contents(0x10000, 0xFF80), Bytes(0xFF80, 0xFF)) << "erased before";
    EXPECT_EQ(rig.flash().contents(base + 600, 0x100), Bytes(0x100, 0xFF)) << "erased after";
    EXPECT_EQ(rig.flash().erased_sectors(), (std::vector<uint32_t>{0x10000, 0x20000}));
    const std::vector<std::string> reports = {"Erasing @00010000\r", "Erasing @00020000\r", "\n",
                                              "Writing @0001ff80\r", "\n"};
    EXPECT_EQ(progress.lines, reports);
    // Pages never cross their boundary: 128, 256 and 216 bytes; or one program per byte.
    EXPECT_EQ(rig.flash().stats().page_programs, GetParam().unit == 1 ? 600u : 3u);
}

INSTANTIATE_TEST_SUITE_P(ChipSelect, FlashWriteModes,
                         testing::Values(Mode{"SoftwarePages", true, 256, &etherbone_flash_write},
                                         Mode{"AutomaticBytes", false, 1, &mboardif_flash_write}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EtherboneFlash, ZeroSizeErasesAndProgramsNothing) {
    FlashRig rig(kArea);
    const WriteRun run = run_write(rig, {}, 0x40000, 0);
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(run.reports, (std::vector<std::string>{"\n", "\n"}));
    int disables = 0;
    for (const auto &s : rig.flash().shift_log()) {
        disables += (s.bits == 8 && s.tx == 0x0400000000) ? 1 : 0;
    }
    EXPECT_EQ(disables, 1);
    EXPECT_TRUE(rig.flash().erased_sectors().empty());
}

TEST(EtherboneFlash, AStuckBitFailsThePageAfterItsRetries) {
    for (const bool software : {true, false}) {
        FlashConfig cfg;
        cfg.software_chip_select = software;
        FlashRig rig(kArea, cfg);
        rig.flash().set_stuck_bits(0x205, 0x10);
        const WriteRun run = run_write(rig, Bytes(256, 0x00), 0x200, 256);
        EXPECT_EQ(run.rc, 1) << software;
        EXPECT_EQ(count_of(run.printed, "Not able to write page\n"), 1) << run.printed;
        // The bytes before the stuck one, and the failing unit programmed 17 times.
        EXPECT_EQ(rig.flash().stats().page_programs, software ? 17u : 5u + 17u);
    }
}

TEST(EtherboneFlash, FailedStatusReadsCountAsBusy) {
    FlashRig rig(kArea);
    rig.flash().fail_status_reads(5);
    const Bytes data = pattern(300, 1);
    const WriteRun run = run_write(rig, data, 0x3000, 300);
    EXPECT_EQ(run.rc, 0) << run.printed;
    EXPECT_EQ(rig.flash().contents(0x3000, 300), data);
}

TEST(EtherboneFlash, AFlashThatStaysBusyFailsTheWrite) {
    FlashRig rig(kArea);
    rig.flash().set_busy_stuck(true);
    const WriteRun run = run_write(rig, pattern(16, 0), 0, 16);
    EXPECT_EQ(run.rc, -10);
    EXPECT_EQ(count_of(run.printed, "flash still busy after 3000 ms @00000000\n"), 1)
        << run.printed;
}

TEST(EtherboneFlash, AShiftThatNeverEndsFailsWithAMessage) {
    FlashRig rig(kArea);
    rig.flash().set_never_done(true);
    etherbone_ioctl_flash m{16, 0x0500000000, 0};
    std::string printed;
    {
        ecpri_test::OutputCapture out;
        EXPECT_EQ(etherbone_flash_spi(rig.x(), &m), -10);
        printed = out.take();
    }
    EXPECT_EQ(printed, "etherbone flash shift of 16 bits not done \n");
    const WriteRun run = run_write(rig, pattern(16, 0), 0, 16);
    EXPECT_EQ(run.rc, -10);
    EXPECT_EQ(count_of(run.printed, "flash shift failed @00000000\n"), 1) << run.printed;
    EXPECT_TRUE(rig.flash().erased_sectors().empty());
}

TEST(EtherboneFlash, AnUnreachableBoardFailsTheWrite) {
    FlashRig rig(kArea);
    rig.board().faults().set(Stream::EtherboneReply, {FaultKind::Drop});
    const WriteRun run = run_write(rig, pattern(16, 0), 0, 16);
    EXPECT_EQ(run.rc, -10);
    EXPECT_EQ(count_of(run.printed, "flash shift failed"), 1) << run.printed;
}

TEST(EtherboneReload, SendsTheIcapReloadAndTheBoardGoesSilentForAWhile) {
    FlashRig rig(kArea);
    std::string printed;
    {
        ecpri_test::OutputCapture out;
        mboardif_reload(rig.x());
        printed = out.take();
    }
    EXPECT_EQ(printed, "ICAP requset done. Please wait for FPGA restart \n");
    ASSERT_TRUE(ecpri_test::eventually([&] { return rig.flash().stats().reloads == 1; }));
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x2800, 4}, {0x2804, 15}, {0x2808, 1}};
    EXPECT_EQ(rig.writes(), expected);
    {
        ecpri_test::OutputCapture quiet;
        EXPECT_EQ(etherbone_readl(rig.x(), 0x4), 0xFFFFFFFFu);
    }
    EXPECT_TRUE(ecpri_test::eventually([&] { return !rig.flash().silent(); }));
    rig.board().bus().poke(0x4, 0x1234);
    EXPECT_EQ(etherbone_readl(rig.x(), 0x4), 0x1234u);
}

}  // namespace
