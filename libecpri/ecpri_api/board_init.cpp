// Board checks and configuration over Etherbone: scratch test, CPU reset, identifier,
// daughter-board control, tap delays, PPS and GPS, clock rates.
#include <cstdio>
#include <cstring>

#include "board_access.h"
#include "board_registers.h"
#include "ecpri_trnpif/build_flavor.h"

namespace {

using bringup::readl;
using bringup::writel;

// The only failure code ecpri_board_init returns; its other steps report trouble in print alone.
constexpr int32_t kScratchMismatch = -22;
constexpr uint32_t kScratchPattern = 0xDEADC0DE;
constexpr uint32_t kCpuHeldInReset = 2;
constexpr unsigned long kCpuResetMs = 10;
constexpr unsigned long kGpsResetMs = 5;
constexpr uint32_t kClockTapDelay = 33;
constexpr uint32_t kDataTapDelay = 0x2500;

// The board name is the slice of the identifier text from index 13 to index 23.
constexpr size_t kNameStart = 13;
constexpr size_t kNameLength = 11;

// Two different patterns are needed: a register stuck at one value, or failed reads giving
// 0xFFFFFFFF, cannot match both. Both reads are taken before the comparison, and a passing test
// leaves the register at 0.
bool scratch_ok(xports_st *x) {
    writel(x, board_reg::kScratch, kScratchPattern);
    const uint32_t first = readl(x, board_reg::kScratch);
    writel(x, board_reg::kScratch, 0);
    const uint32_t second = readl(x, board_reg::kScratch);
    return first == kScratchPattern && second == 0;
}

// Only the value 1 triggers the reset; 0, 2 or 255 all skip it. The CPU is held for 10 ms and then
// released by writing 0, so the two writes must stay paired around the wait.
void reset_cpu(xports_st *x, uint8_t reset) {
    if (reset != 1) {
        puts("reseting cpu skiped:");
        return;
    }
    puts("reseting cpu:");
    writel(x, board_reg::kCpuReset, kCpuHeldInReset);
    bringup::wait_ms(kCpuResetMs);
    writel(x, board_reg::kCpuReset, 0);
}

// The identifier text with room for its terminator: 256 bytes read, at most 256 printed even
// when no byte is NUL (failed reads give 0xFF).
struct Identifier {
    char text[board_reg::kIdentifierBytes + 1];
    char name[kNameLength + 1];
};

// Each identifier character sits in the low byte of its own 32-bit register, hence the stride of
// 4: character 13 is read at offset 52. The zero-initialised record supplies the terminators of
// both strings.
Identifier read_identifier(xports_st *x) {
    Identifier id{};
    for (unsigned i = 0; i < board_reg::kIdentifierBytes; ++i) {
        id.text[i] = static_cast<char>(readl(x, board_reg::kIdentifier + 4 * i) & 0xFF);
    }
    const size_t len = strnlen(id.text, board_reg::kIdentifierBytes);
    // Stops at the end of a short text: with len 20, k runs from 0 to 6 and the last five bytes of
    // name stay NUL.
    for (size_t k = 0; k < kNameLength && kNameStart + k < len; ++k) {
        id.name[k] = id.text[kNameStart + k];
    }
    return id;
}

// All 11 bytes are compared, so the trailing space of the first name counts. A shorter name is
// padded with NULs and does not match.
bool accepted_board(const Identifier &id) {
    return memcmp(id.name, "tarvo vetl ", kNameLength) == 0 ||
           memcmp(id.name, "tarvo melko", kNameLength) == 0;
}

// Collects bits to set only. The flags have opposite senses: mimo_en and siso_tx_chn act on 1,
// while the two fpga_gen flags act on 0, so a nonzero value there leaves the AD9361 or user path
// bit out.
uint32_t selected_bits(uint8_t mimo_en, uint8_t siso_tx_chn, uint8_t fpga_gen_rx,
                       uint8_t fpga_gen_tx) {
    uint32_t bits = 0;
    if (mimo_en == 1) {
        bits |= board_reg::kDbMimo;
    }
    if (siso_tx_chn == 1) {
        bits |= board_reg::kDbSisoTxChannel;
    }
    if (fpga_gen_rx == 0) {
        puts(" activating rx from ad9361 ");
        bits |= board_reg::kDbRxFromAd9361;
    }
    if (fpga_gen_tx == 0) {
        puts(" activating tx from user ");
        bits |= board_reg::kDbTxFromUser;
    }
    return bits;
}

// Bits asked for are set, bit 7 cleared; in the driver library the preamplifiers are also
// switched off until the AD9361 is up. A failed read is not written back: its all-ones word
// would switch both preamplifiers on and hold the AD9361 in reset.
void configure_dboard(xports_st *x, uint8_t mimo_en, uint8_t siso_tx_chn, uint8_t fpga_gen_rx,
                      uint8_t fpga_gen_tx) {
    const uint32_t v = readl(x, board_reg::kDboardCtrl);
    printf("REG_DBOARD_CTRL 0x%08x\n", v);
    puts("selecting MIMO and tx channel if SISO :");
    const uint32_t bits = selected_bits(mimo_en, siso_tx_chn, fpga_gen_rx, fpga_gen_tx);
    puts("reseting ad9361 through board init skiped:");
    if (v == board_reg::kFailedRead) {
        puts("REG_DBOARD_CTRL read failed: not written");
    } else {
        const uint32_t pas = ecpri::kSdrtarvoBuild ? 0 : board_reg::kDbPa1 | board_reg::kDbPa2;
        // The clearing mask is applied last and so wins over v and bits. Selection bits are only
        // ORed in: one already set in v stays set when its argument does not ask for it.
        writel(x, board_reg::kDboardCtrl, (v | bits) & ~(board_reg::kDbBit7 | pas));
    }
    printf("REG_DBOARD_CTRL 0x%08x\n", readl(x, board_reg::kDboardCtrl));
}

// Both values go to the same register, the clock's first and the data's second.
void set_tap_delays(xports_st *x) {
    puts("changing tap delay of clk ");
    writel(x, board_reg::kTapDelay, kClockTapDelay);
    puts("changing tap delay of data ");
    writel(x, board_reg::kTapDelay, kDataTapDelay);
}

void pps_and_gps(xports_st *x) {
    printf("selecting PPS source 0x%08x \n", 0u);
    writel(x, board_reg::kPpsSource, 0);
    printf("reseting GPS 0x%08x \n", 1u);
    writel(x, board_reg::kGpsReset, 1);
    bringup::wait_ms(kGpsResetMs);
}

}  // namespace

// The scratch test comes first as a gate: on a mismatch no reset, control or delay register is
// touched. The unnamed second and fourth arguments are ignored.
extern "C" int32_t ecpri_board_init(xports_st *ctr_xports, uint8_t, uint8_t reset_cpu_switch,
                                    uint8_t, uint8_t mimo_en, uint8_t siso_tx_chn,
                                    uint8_t fpga_gen_rx, uint8_t fpga_gen_tx) {
    xports_st *x = ctr_xports;
    if (!scratch_ok(x)) {
        puts("wrong return read value form scratch register :");
        return kScratchMismatch;
    }
    puts("setting and read back of soc scratch register done:");
    puts("reseting soc skiped:");
    reset_cpu(x, reset_cpu_switch);
    puts("\33[1m[> FPGA/SoC Information:\33[0m");
    puts("------------------------");
    const Identifier id = read_identifier(x);
    printf("FPGA Identifier:  %s.\n", id.text);
    printf("tarvo Identifier:  %s.\n", id.name);
    printf("REG_ECNOC_INFO 0x%08x\n", readl(x, board_reg::kEcnocInfo));
    configure_dboard(x, mimo_en, siso_tx_chn, fpga_gen_rx, fpga_gen_tx);
    set_tap_delays(x);
    // An unknown name is only reported; the remaining steps still run and the result stays 0.
    if (!accepted_board(id)) {
        printf("wrong board Identifier");
    }
    pps_and_gps(x);
    board_clock::report_clock_rates(x);
    return 0;
}
