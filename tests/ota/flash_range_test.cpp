// Flash ranges at the end of the 24-bit flash through libsdrtarvo.so as a caller links it,
// against the simulated board's flash: a range past the end is refused before anything
// reaches the board; one that ends at the last byte is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "etherbone_flash.h"
#include "flash_ranges.h"
#include "flash_rig.h"
#include "stdout_capture.h"

namespace {

using ota_test::Bytes;
using ota_test::FlashRig;

constexpr uint8_t kArea = 170;

class EtherboneFlashEnd : public testing::TestWithParam<ecpri_test::FlashRange> {};

TEST_P(EtherboneFlashEnd, WriteRangeAtTheEndOfTheFlash) {
    const ecpri_test::FlashRange &r = GetParam();
    FlashRig rig(kArea);
    const Bytes boot(256, 0x5A);
    rig.flash().fill(0, boot);
    const Bytes data(512, 0x3C);
    std::string printed;
    int rc;
    {
        ecpri_test::OutputCapture out;
        rc = etherbone_flash_write(rig.x(), data.data(), r.base, r.size, nullptr, nullptr);
        printed = out.take();
    }
    EXPECT_EQ(rc, r.rc);
    EXPECT_EQ(rig.flash().contents(0, 256), boot) << "the boot sector";
    if (r.rc == 0) {
        EXPECT_EQ(rig.flash().contents(r.base, r.size), Bytes(data.begin(), data.begin() + r.size));
        EXPECT_EQ(rig.flash().erased_sectors(), std::vector<uint32_t>{0xFF0000});
        return;
    }
    EXPECT_NE(printed.find("runs past the end of the flash\n"), std::string::npos) << printed;
    rig.sync();
    EXPECT_TRUE(rig.writes().empty());
    EXPECT_TRUE(rig.flash().erased_sectors().empty());
}

// A read above 24 bits would reach the byte at its low 24 bits: it is refused with a line.
TEST(EtherboneFlashRead, AddressesAboveTwentyFourBitsAreRefused) {
    FlashRig rig(kArea);
    rig.flash().fill(0x000010, Bytes{0x5A});
    rig.flash().fill(0xFFFFFF, Bytes{0xA5});
    EXPECT_EQ(etherbone_flash_read(rig.x(), 0xFFFFFF), 0xA5);
    for (const uint32_t addr : {0x01000000u, 0x01000010u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(addr);
        rig.sync();
        const size_t writes_before = rig.writes().size();
        std::string printed;
        uint8_t got;
        {
            ecpri_test::OutputCapture out;
            got = etherbone_flash_read(rig.x(), addr);
            printed = out.take();
        }
        EXPECT_EQ(got, 0xFF);
        EXPECT_NE(printed.find("beyond the 24-bit flash\n"), std::string::npos) << printed;
        rig.sync();
        EXPECT_EQ(rig.writes().size(), writes_before) << "nothing reaches the board";
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, EtherboneFlashEnd,
                         testing::ValuesIn(ecpri_test::flash_end_ranges()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
