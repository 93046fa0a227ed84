// Register access, flash shifts, flash programming and reload against the stand-in's
// register file, flash chip and reconfiguration port.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "flash_shift.h"
#include "progress_log.h"
#include "rrupcie_flash.h"
#include "stdout_capture.h"
#include "stub_fixture.h"

namespace pcie_test {
namespace {

using pcie_test::PrintTo;

using rrupcie_stub::BusEvent;
using rrupcie_stub::ChipSelect;

constexpr uint32_t kCs = rrupcie_stub::kChipSelectRegister;

bool same_event(const BusEvent &a, const BusEvent &b) {
    return a.kind == b.kind && a.addr_or_len == b.addr_or_len && a.value == b.value;
}

// The select register goes to 0 before the shift and back to 1 after it. The word is laid out as
// 40 bits with the command in the top byte, whatever the shift length: the 8-bit command 0x04 is
// written 0x0400000000, and the read of 0x123456 is 0x0312345600, its last byte left for the
// answer.
std::vector<BusEvent> framed_shift(uint32_t bits, uint64_t word) {
    return {{BusEvent::kRegisterWrite, kCs, 0},
            {BusEvent::kShift, bits, word},
            {BusEvent::kRegisterWrite, kCs, 1}};
}

// Compares the whole log since it was last cleared, so an extra bus access fails as well as a
// missing one. The size check comes first because the loop indexes got by want's length; its
// failure returns from this helper only, not from the calling test.
void expect_bus(const std::vector<BusEvent> &want) {
    const std::vector<BusEvent> got = rrupcie_stub::bus_log();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(same_event(got[i], want[i])) << i << ": kind " << got[i].kind << " " << std::hex
                                                 << got[i].addr_or_len << " " << got[i].value;
    }
}

TEST_F(StubTest, RegisterWriteReadAndReload) {
    const int fd = open_device();
    rrupcie_writel(fd, 0x1234, 0xCAFEF00D);
    EXPECT_EQ(rrupcie_readl(fd, 0x1234), 0xCAFEF00Du);
    EXPECT_EQ(rrupcie_stub::register_value(0x1234), 0xCAFEF00Du);
    rrupcie_reload(fd);
    const auto icap = rrupcie_stub::icap_writes();
    ASSERT_EQ(icap.size(), 1u);
    EXPECT_EQ(icap[0].addr, 4);
    EXPECT_EQ(icap[0].data, 0xFu);
    EXPECT_EQ(rrupcie_stub::reload_count(), 1);
    EXPECT_EQ(rrupcie_readl(fd, 0x1234), 0u);  // the reloaded FPGA starts afresh
}

// Runs each command test under both chip select modes with the same expected bus traffic. The
// descriptor comes from open_device, so the base fixture closes it and this class needs no
// TearDown.
class FlashCommands : public StubTest, public ::testing::WithParamInterface<ChipSelect> {
  protected:
    void SetUp() override {
        StubTest::SetUp();
        rrupcie_stub::set_chip_select(GetParam());
        fd_ = open_device();
    }
    int fd_ = -1;
};

// The read of one byte is a 40-bit shift of command 0x03 and the address, framed by the
// chip select, and returns the byte clocked in last.
TEST_P(FlashCommands, ReadSendsCommandAndAddress) {
    // The neighbouring byte differs, so a read that is off by one address returns 0x11 and fails.
    rrupcie_stub::flash_fill(0x123456, {0xA7, 0x11});
    EXPECT_EQ(rrupcie_flash_read(fd_, 0x123456), 0xA7);
    expect_bus(framed_shift(40, 0x0312345600));
}

TEST_P(FlashCommands, ReadIdReturnsTheJedecId) {
    EXPECT_EQ(flash_read_id(fd_, 0x9F), rrupcie_stub::kDefaultJedecId);
    expect_bus(framed_shift(32, 0x9F00000000));
}

TEST_P(FlashCommands, SpiShiftReturnsTheStatusByte) {
    // Sixteen bits are the command 0x05 followed by eight clocks in which the status comes back,
    // which is why only the low byte of the result is compared.
    const uint64_t rx = flash_spi(fd_, 16, 0x05, 0);
    EXPECT_EQ(rx & 0xFF, 0u);  // idle, write disabled
    flash_spi(fd_, 8, 0x06, 0);
    EXPECT_EQ(flash_spi(fd_, 16, 0x05, 0) & 0xFF, 0x02u);  // write enable latched
    // Drops the three shifts made so far, leaving only the write disable for expect_bus to
    // compare.
    rrupcie_stub::clear_bus_log();
    flash_spi(fd_, 8, 0x04, 0);
    expect_bus(framed_shift(8, 0x0400000000));
    EXPECT_FALSE(rrupcie_stub::flash_write_enabled());
}

TEST_P(FlashCommands, EraseBlockSize) {
    EXPECT_EQ(rrupcie_flash_get_erase_block_size(fd_), 65536);
}

INSTANTIATE_TEST_SUITE_P(ChipSelects, FlashCommands,
                         ::testing::Values(ChipSelect::kSoftware, ChipSelect::kPerShift),
                         [](const auto &info) {
                             return std::string(info.param == ChipSelect::kSoftware ? "Software"
                                                                                    : "PerShift");
                         });

// Caller data that ends exactly at an inaccessible page: any read past its end faults.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(const std::vector<uint8_t> &data) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds the data up to whole pages and adds one guard page. With 4096-byte pages, 1000
        // bytes give 4096 + 4096 = 8192; empty data gives the guard page alone.
        span_ = (data.size() + page - 1) / page * page + page;
        base_ = static_cast<uint8_t *>(
            mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + span_ - page, page, PROT_NONE);
        // Places the data against the guard page rather than at the start of the mapping. For 1000
        // bytes in an 8192-byte span it starts at offset 3096 and ends at 4096, where the guard
        // begins.
        data_ = base_ + span_ - page - data.size();
        // An empty vector may hand out a null pointer, which memcpy does not allow even for a
        // length of zero.
        if (!data.empty()) {
            std::memcpy(data_, data.data(), data.size());
        }
    }
    ~GuardedBuffer() { munmap(base_, span_); }
    const uint8_t *data() const { return data_; }

  private:
    uint8_t *base_;
    uint8_t *data_;
    size_t span_;
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        // i * 7 alone repeats every 256 bytes, so i >> 8 is added to make neighbouring pages
        // differ: with seed 0x3C, byte 0 is 0x3C and byte 256 is 0x3D. A page written in another's
        // place then shows in the comparison.
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
    return v;
}

using Reports = ecpri_test::ProgressLog;

// The command is in bits 32 to 39 of the logged word for every shift length, so one comparison
// finds it with or without address and data. The kind check keeps chip select writes out of the
// count.
int count_shifts_of(uint8_t command) {
    int n = 0;
    for (const BusEvent &e : rrupcie_stub::bus_log()) {
        n += e.kind == BusEvent::kShift && (e.value >> 32) == command;
    }
    return n;
}

// One range to write and all its visible effects. unit is the program size the call prints, 256 in
// the software chip select cases and 1 in the per-shift ones; programs counts the program commands
// that follow from it. erased holds sector start addresses in order, and reports the exact
// progress strings.
struct WriteCase {
    const char *name;
    ChipSelect cs;
    uint32_t base;
    uint32_t size;
    int unit;
    std::vector<uint32_t> erased;
    int programs;
    std::vector<std::string> reports;
};

class FlashWrite : public StubTest, public ::testing::WithParamInterface<WriteCase> {};

// Erases every sector the range touches, programs it in units that stay inside a page and
// inside the caller's data, verifies each unit and reports progress with flash addresses.
TEST_P(FlashWrite, ProgramsAndVerifiesTheRange) {
    const WriteCase &c = GetParam();
    rrupcie_stub::set_chip_select(c.cs);
    const int fd = open_device();
    // Fills three sectors with zeros, starting at the first one touched. The blank checks at the
    // end can then pass only if the erase really ran: base 0x1FF80 fills 0x10000 up to 0x40000.
    rrupcie_stub::flash_fill(c.base & ~0xFFFFu, std::vector<uint8_t>(0x30000, 0x00));
    const std::vector<uint8_t> data = pattern(c.size, 0x3C);
    const GuardedBuffer buf(data);
    Reports reports;

    ecpri_test::OutputCapture out;
    const int32_t rc =
        rrupcie_flash_write(fd, buf.data(), c.base, c.size, Reports::report, &reports);
    const std::string printed = out.take();

    EXPECT_EQ(rc, 0);
    // An exact match, so any further output, such as the message for a page that could not be
    // written, fails the test.
    EXPECT_EQ(printed, "flash_program_size: " + std::to_string(c.unit) + "\n");
    EXPECT_EQ(rrupcie_stub::flash_erased_sectors(), c.erased);
    EXPECT_EQ(rrupcie_stub::flash_page_programs(), c.programs);
    EXPECT_EQ(reports.lines, c.reports);
    EXPECT_EQ(rrupcie_stub::flash_contents(c.base, c.size), data);
    // front and back are undefined on an empty vector, and the case that writes nothing erases
    // nothing.
    if (!c.erased.empty()) {
        // The rest of the erased sectors is blank.
        const uint32_t first = c.erased.front();
        // The end of the last erased sector. For 1000 bytes at 0x1FF80 the sectors run from
        // 0x10000 to 0x30000 and the data ends at 0x20368, which leaves 0xFF80 blank bytes before
        // it and 0xFC98 after it.
        const uint32_t end = c.erased.back() + 0x10000;
        EXPECT_EQ(rrupcie_stub::flash_contents(first, c.base - first),
                  std::vector<uint8_t>(c.base - first, 0xFF));
        EXPECT_EQ(rrupcie_stub::flash_contents(c.base + c.size, end - c.base - c.size),
                  std::vector<uint8_t>(end - c.base - c.size, 0xFF));
    }
    EXPECT_FALSE(rrupcie_stub::flash_write_enabled());
}

// Each of the two phases, erasing and writing, closes with this report, even when the range is
// empty.
const char *const kNl = "\n";

// Erase reports name sector starts, while write reports count from the base address. The
// 65537-byte case reports its base and base + 0x10000, but the 1000 bytes from 0x1FF80 report only
// the base although they cross into another sector.
INSTANTIATE_TEST_SUITE_P(
    Ranges, FlashWrite,
    ::testing::Values(
        WriteCase{"TwoPages",
                  ChipSelect::kSoftware,
                  0x20000,
                  512,
                  256,
                  {0x20000},
                  2,
                  {"Erasing @00020000\r", kNl, "Writing @00020000\r", kNl}},
        WriteCase{"SingleBytes",
                  ChipSelect::kPerShift,
                  0x20000,
                  512,
                  1,
                  {0x20000},
                  512,
                  {"Erasing @00020000\r", kNl, "Writing @00020000\r", kNl}},
        WriteCase{"OneByteIntoASecondSector",
                  ChipSelect::kSoftware,
                  0x10000,
                  65537,
                  256,
                  {0x10000, 0x20000},
                  257,
                  {"Erasing @00010000\r", "Erasing @00020000\r", kNl, "Writing @00010000\r",
                   "Writing @00020000\r", kNl}},
        // From the middle of a page across a sector boundary, ending inside a page: units of
        // 0x80, three whole pages and 104 bytes.
        WriteCase{"UnalignedAcrossSectors",
                  ChipSelect::kSoftware,
                  0x1FF80,
                  1000,
                  256,
                  {0x10000, 0x20000},
                  5,
                  {"Erasing @00010000\r", "Erasing @00020000\r", kNl, "Writing @0001ff80\r", kNl}},
        WriteCase{"UnalignedSingleBytes",
                  ChipSelect::kPerShift,
                  0x2FFF0,
                  40,
                  1,
                  {0x20000, 0x30000},
                  40,
                  {"Erasing @00020000\r", "Erasing @00030000\r", kNl, "Writing @0002fff0\r", kNl}},
        WriteCase{"Nothing", ChipSelect::kSoftware, 0x40000, 0, 256, {}, 0, {kNl, kNl}}),
    [](const auto &info) { return std::string(info.param.name); });

// With size 0, neither the data pointer nor the callback has to be valid: both are null here.
TEST_F(StubTest, EmptyWriteSendsWriteDisableOnce) {
    const int fd = open_device();
    ecpri_test::OutputCapture out;
    EXPECT_EQ(rrupcie_flash_write(fd, nullptr, 0x1000, 0, nullptr, nullptr), 0);
    EXPECT_EQ(out.take(), "flash_program_size: 256\n");
    // 0x04 is write disable, 0xD8 sector erase and 0x02 page program. Only the first is sent, so
    // even an empty write leaves the flash write-protected.
    EXPECT_EQ(count_shifts_of(0x04), 1);
    EXPECT_EQ(count_shifts_of(0xD8), 0);
    EXPECT_EQ(count_shifts_of(0x02), 0);
}

// failures is how many programs of the chosen address go wrong before one succeeds. With 16 the
// 17th attempt verifies and the result is 0; with 17 the attempts are used up and the result is 1.
struct RetryCase {
    const char *name;
    ChipSelect cs;
    int failures;
    int32_t result;
};

class FlashRetry : public StubTest, public ::testing::WithParamInterface<RetryCase> {};

// A unit that fails verification is programmed again; the 17th failure ends the write.
TEST_P(FlashRetry, UnitThatDoesNotVerify) {
    const RetryCase &c = GetParam();
    rrupcie_stub::set_chip_select(c.cs);
    const int fd = open_device();
    const std::vector<uint8_t> data = pattern(768, 0x11);
    // The fault is in the middle of the 768 bytes, so a unit before it has to verify normally and,
    // once the retries succeed, the write has to carry on to the third page.
    rrupcie_stub::fail_page_programs(0x50100, c.failures);  // the second page
    ecpri_test::OutputCapture out;
    const int32_t rc = rrupcie_flash_write(fd, data.data(), 0x50000, 768, nullptr, nullptr);
    const std::string printed = out.take();
    EXPECT_EQ(rc, c.result);
    if (c.result == 1) {
        EXPECT_NE(printed.find("Not able to write page\n"), std::string::npos);
        // The write gave up at 0x50100, so the page is still as the erase left it. This holds for
        // single-byte units too, because the bytes after the failing one were never reached.
        EXPECT_EQ(rrupcie_stub::flash_contents(0x50100, 256), std::vector<uint8_t>(256, 0xFF));
    } else {
        EXPECT_EQ(printed.find("Not able to write page"), std::string::npos);
        // Compares all three pages, so a retry that disturbed a neighbouring page would show.
        EXPECT_EQ(rrupcie_stub::flash_contents(0x50000, 768), data);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashRetry,
    ::testing::Values(RetryCase{"PageVerifiesOn17thAttempt", ChipSelect::kSoftware, 16, 0},
                      RetryCase{"PageFails17Times", ChipSelect::kSoftware, 17, 1},
                      RetryCase{"ByteVerifiesOn17thAttempt", ChipSelect::kPerShift, 16, 0},
                      RetryCase{"ByteFails17Times", ChipSelect::kPerShift, 17, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// A flash that stays busy for several status reads after each erase and program: every
// command waits for it (the chip ignores commands while busy).
TEST_F(StubTest, WritesWaitForABusyFlash) {
    // The count applies after each operation, not once per test, which the lower bound on status
    // reads below relies on.
    rrupcie_stub::hold_flash_busy(6);
    const int fd = open_device();
    const std::vector<uint8_t> data = pattern(600, 0x77);
    ecpri_test::OutputCapture out;
    EXPECT_EQ(rrupcie_flash_write(fd, data.data(), 0x60010, 600, nullptr, nullptr), 0);
    EXPECT_EQ(rrupcie_stub::flash_contents(0x60010, 600), data);
    EXPECT_EQ(rrupcie_stub::flash_page_programs(), 3);  // 240, 256 and 104 bytes
    // The 600 bytes lie in one sector, so there are one erase and three programs, each followed by
    // six busy reads: at least 24. It is a lower bound because further status reads are allowed.
    EXPECT_GE(rrupcie_stub::flash_status_reads(), 6 * (1 + 3));
}

}  // namespace
}  // namespace pcie_test
