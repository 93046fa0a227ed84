// The AD9361 driver kit against a fake chip behind its platform hooks: the register traffic
// it makes, what it reads back and what it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ad9361.h"
#include "fake_chip.h"
#include "ad9361_params.h"
#include "stdout_capture.h"

namespace {

using fake_chip::chip;

// Each test starts from a fresh fake chip, because the registers and logs sit in one static object
// that outlives a test. Init is left to the test body, so a test can first change the chip, for
// example its product id or spi_status.
class Kit : public ::testing::Test {
  protected:
    void SetUp() override { fake_chip::reset(); }
    // A failed init leaves phy_ null, which free accepts.
    void TearDown() override { free(phy_); }

    // Runs the driver's init with stdout captured. The messages end up in printed_, where the
    // failure tests search them.
    int32_t init() {
        ecpri_test::OutputCapture quiet;
        const int32_t ret = ad9361_init(&phy_, &default_init_param, &spi_);
        printed_ = quiet.take();
        return ret;
    }
    size_t transfers() const { return chip().transfers.size(); }

    // The fake SPI hook ignores its device argument, so an empty struct is enough. The state keeps
    // a pointer to it.
    spi_device spi_{};
    ad9361_rf_phy *phy_ = nullptr;
    std::string printed_;
};

TEST_F(Kit, InitResetsByLineChecksTheIdAndStaysUnderTwoHundredTransfers) {
    ASSERT_EQ(init(), 0);
    ASSERT_NE(phy_, nullptr);
    EXPECT_EQ(phy_->spi, &spi_);
    EXPECT_LT(transfers(), 200u);
    EXPECT_EQ(chip().malformed, 0u);
    for (const auto &t : chip().transfers) {
        // Two command bytes plus one to six data bytes give 3 to 8 bytes per transfer, whichever
        // way the data goes.
        const size_t len = t.out.size() + t.n_rx;
        EXPECT_GE(len, 3u);
        EXPECT_LE(len, 8u);
    }
    // RESETB low, 1 ms, high, 1 ms; later a SYNC pulse.
    ASSERT_EQ(chip().gpio.size(), 4u);
    EXPECT_EQ(chip().gpio[0].gpio, 0u);
    EXPECT_EQ(chip().gpio[0].value, 0);
    EXPECT_EQ(chip().gpio[1].gpio, 0u);
    EXPECT_EQ(chip().gpio[1].value, 1);
    EXPECT_EQ(chip().gpio[2].gpio, 1u);
    EXPECT_EQ(chip().gpio[2].value, 1);
    EXPECT_EQ(chip().gpio[3].gpio, 1u);
    EXPECT_EQ(chip().gpio[3].value, 0);
    // The id must be read before anything is programmed. 0x0037 has the write bit clear, a count
    // field of 0 for one byte, and address 0x37.
    const auto &first = chip().transfers.front();
    EXPECT_FALSE(first.write);
    EXPECT_EQ(first.addr, 0x37u);
    EXPECT_EQ(first.out, (std::vector<uint8_t>{0x00, 0x37}));
}

TEST_F(Kit, WithoutAResetLineTheChipIsResetOverSpi) {
    chip().gpio_valid = false;
    ASSERT_EQ(init(), 0);
    EXPECT_TRUE(chip().gpio.empty());
    const auto &first = chip().transfers.front();
    // 0x8000 is the write bit with count field 0 and address 0, so the one data byte 0x81 goes to
    // register 0. With no usable GPIO this has to be the very first transfer.
    EXPECT_EQ(first.out, (std::vector<uint8_t>{0x80, 0x00, 0x81}));
}

TEST_F(Kit, GettersReadTheBoardParametersBackOverSpi) {
    ASSERT_EQ(init(), 0);
    // The fake only stores bytes and has no state machine or sensor, so the test sets these two
    // registers itself, after init has finished writing.
    chip().regs[0x17] = ENSM_STATE_FDD;
    chip().regs[0x0E] = 128 + 41;
    uint64_t lo = 0;
    uint32_t rate = 0, bw = 0, att = 0;
    uint8_t mode = 0;
    int32_t temp = 0;
    EXPECT_EQ(ad9361_get_rx_lo_freq(phy_, &lo), 0);
    EXPECT_EQ(lo, 2400000000ull);
    EXPECT_EQ(ad9361_get_tx_sampling_freq(phy_, &rate), 0);
    EXPECT_EQ(rate, 30720000u);
    EXPECT_EQ(ad9361_get_rx_rf_bandwidth(phy_, &bw), 0);
    EXPECT_EQ(bw, 18000000u);
    EXPECT_EQ(ad9361_get_tx_attenuation(phy_, 1, &att), 0);
    EXPECT_EQ(att, 80000u);
    EXPECT_EQ(ad9361_get_rx_gain_control_mode(phy_, 0, &mode), 0);
    EXPECT_EQ(mode, RF_GAIN_SLOWATTACK_AGC);
    EXPECT_EQ(ad9361_ensm_get_state(phy_), ENSM_STATE_FDD);
    EXPECT_EQ(ad9361_get_temperature(phy_, &temp), 0);
    // The register holds the temperature with an offset of 128 and the getter answers in
    // thousandths: 169 - 128 = 41, reported as 41000.
    EXPECT_EQ(temp, 41000);
}

TEST_F(Kit, WideValuesTravelInOneMultiByteAccess) {
    ASSERT_EQ(init(), 0);
    const size_t before = transfers();
    // The LO range reaches 6000000000, which is beyond 32 bits, so the field is five bytes wide
    // even though this value would fit in four.
    ASSERT_EQ(ad9361_set_rx_lo_freq(phy_, 2400000999ull), 0);
    ASSERT_EQ(transfers(), before + 1);
    const auto &t = chip().transfers.back();
    // Write bit, five data bytes (count - 1 = 4 in bits 14-12), address 0x010.
    EXPECT_EQ(t.out[0], 0xC0);
    EXPECT_EQ(t.out[1], 0x10);
    // Two command bytes and five data bytes.
    EXPECT_EQ(t.out.size(), 7u);
    uint64_t lo = 0;
    EXPECT_EQ(ad9361_get_rx_lo_freq(phy_, &lo), 0);
    // The odd 999 Hz shows that the low-order byte survives the round trip and nothing is rounded.
    EXPECT_EQ(lo, 2400000999ull);
}

TEST_F(Kit, AttenuationIsKeptInQuarterDecibelSteps) {
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(ad9361_set_tx_attenuation(phy_, 0, 10100), 0);
    uint32_t att = 0;
    EXPECT_EQ(ad9361_get_tx_attenuation(phy_, 0, &att), 0);
    // One step is 250 thousandths of a decibel. 10100 / 250 is 40.4, cut to 40 steps, which reads
    // back as 10000.
    EXPECT_EQ(att, 10000u);
}

TEST_F(Kit, WrongProductIdFailsWithoutProgrammingTheChip) {
    for (uint8_t id : {0x00, 0xFF, 0x10}) {
        SCOPED_TRACE(id);
        // Starting afresh for each id also empties the transfer log, so the loop below sees only
        // this round's traffic.
        fake_chip::reset(id);
        EXPECT_EQ(init(), -19);
        EXPECT_EQ(phy_, nullptr);
        EXPECT_NE(printed_.find("Unsupported PRODUCT_ID"), std::string::npos);
        // Reads are allowed, since the id has to be fetched; a write would mean the driver
        // configured a chip it had not recognised.
        for (const auto &t : chip().transfers) {
            EXPECT_FALSE(t.write) << "register 0x" << std::hex << t.addr;
        }
    }
}

TEST_F(Kit, FailedTransferFailsTheInitWithItsStatus) {
    // Every transfer now returns -19 and leaves the registers alone.
    chip().spi_status = -19;
    EXPECT_EQ(init(), -19);
    EXPECT_EQ(phy_, nullptr);
    // A wrong product id also gives -19, so the message is what shows that the transfer itself
    // failed.
    EXPECT_NE(printed_.find("Read Error -19"), std::string::npos);
}

TEST_F(Kit, OutOfRangeValuesAreRefusedWithoutRegisterTraffic) {
    ASSERT_EQ(init(), 0);
    // Copies of the board's filter settings with one field spoilt each, so that only this field
    // can cause the refusal.
    AD9361_TXFIRConfig bad_taps = tx_fir_config;
    bad_taps.tx_coef_size = 65;
    AD9361_RXFIRConfig bad_gain = rx_fir_config;
    bad_gain.rx_gain = 3;
    struct Case {
        const char *what;
        std::function<int32_t()> call;
        int32_t expected;
    };
    // Most limits are probed just outside the range, such as 69999999 and 6000000001 for the LO.
    // The cases expecting 0 sit exactly on a limit and show that it is inclusive.
    const Case cases[] = {
        {"LO below 70 MHz", [&] { return ad9361_set_tx_lo_freq(phy_, 69999999); }, -22},
        {"LO above 6 GHz", [&] { return ad9361_set_rx_lo_freq(phy_, 6000000001ull); }, -22},
        {"LO at 70 MHz", [&] { return ad9361_set_tx_lo_freq(phy_, 70000000); }, 0},
        {"rate above 61.44 MHz", [&] { return ad9361_set_rx_sampling_freq(phy_, 61440001); }, -22},
        {"rate at 61.44 MHz", [&] { return ad9361_set_tx_sampling_freq(phy_, 61440000); }, 0},
        {"bandwidth 0", [&] { return ad9361_set_tx_rf_bandwidth(phy_, 0); }, -22},
        {"attenuation", [&] { return ad9361_set_tx_attenuation(phy_, 0, 89751); }, -22},
        {"attenuation channel", [&] { return ad9361_set_tx_attenuation(phy_, 2, 0); }, -22},
        {"gain-control mode", [&] { return ad9361_set_rx_gain_control_mode(phy_, 0, 4); }, -22},
        {"gain", [&] { return ad9361_set_rx_rf_gain(phy_, 1, 86); }, -22},
        {"switch", [&] { return ad9361_set_rx_quad_track_en_dis(phy_, 2); }, -22},
        {"RF port", [&] { return ad9361_set_rx_rf_port_input(phy_, 9); }, -22},
        {"calibration", [&] { return ad9361_do_calib(phy_, AD9361_CALIB_COUNT, 0); }, -22},
        {"coarse tune", [&] { return ad9361_do_dcxo_tune_coarse(phy_, 64); }, -22},
        {"fine tune", [&] { return ad9361_do_dcxo_tune_fine(phy_, 8192); }, -22},
        {"PRBS mode", [&] { return ad9361_bist_prbs(phy_, static_cast<ad9361_bist_mode>(3), 0); },
         -22},
        {"FIR taps", [&] { return ad9361_set_tx_fir_config(phy_, bad_taps); }, -22},
        {"FIR gain", [&] { return ad9361_set_rx_fir_config(phy_, bad_gain); }, -22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case, because the accepted calls in the table add transfers of their
        // own.
        const size_t before = transfers();
        EXPECT_EQ(c.call(), c.expected);
        // Refusal has to come before the first SPI access, or the chip could be left half changed.
        if (c.expected != 0) {
            EXPECT_EQ(transfers(), before);
        }
    }
}

TEST_F(Kit, FirLoadWritesTheConfigurationAndEveryTap) {
    ASSERT_EQ(init(), 0);
    const size_t before = transfers();
    ASSERT_EQ(ad9361_set_tx_fir_config(phy_, tx_fir_config), 0);
    // Configuration (one access) and 128 tap bytes in accesses of six.
    EXPECT_EQ(transfers() - before, 1u + 22u);
    EXPECT_EQ(chip().regs[0xF0], 3);
    EXPECT_EQ(chip().regs[0xF1], 12 - 6);
    EXPECT_EQ(chip().regs[0xF2], 0x14);
    // Reassembles tap k from two registers, low byte first. The cast restores the sign: 0xFC and
    // 0xFF make 0xFFFC, which is -4.
    const auto tap = [](unsigned k) {
        return static_cast<int16_t>(chip().regs[0x100 + 2 * k] | chip().regs[0x101 + 2 * k] << 8);
    };
    // The first, middle and last taps together show that the load neither stops early nor shifts
    // between accesses.
    EXPECT_EQ(tap(0), -4);
    EXPECT_EQ(tap(31), 14819);
    EXPECT_EQ(tap(32), 14819);
    EXPECT_EQ(tap(63), -4);
    EXPECT_EQ(chip().malformed, 0u);
}

TEST_F(Kit, EveryOperationRefusesAMissingState) {
    // Preset to 7 so that a getter writing its output despite the missing state would show up
    // below.
    uint64_t lo = 7;
    uint32_t u = 7;
    int32_t i = 7;
    uint8_t b = 7;
    const std::function<int32_t()> calls[] = {
        [&] { return ad9361_set_tx_lo_freq(nullptr, 2400000000ull); },
        [&] { return ad9361_get_rx_lo_freq(nullptr, &lo); },
        [&] { return ad9361_get_tx_sampling_freq(nullptr, &u); },
        [&] { return ad9361_set_tx_attenuation(nullptr, 0, 0); },
        [&] { return ad9361_get_rx_rf_gain(nullptr, 0, &i); },
        [&] { return ad9361_get_rx_fir_en_dis(nullptr, &b); },
        [&] { return ad9361_set_tx_fir_config(nullptr, tx_fir_config); },
        [&] { return ad9361_get_temperature(nullptr, &i); },
        [&] { return ad9361_do_calib(nullptr, 0, 0); },
    };
    ecpri_test::OutputCapture quiet;
    for (const auto &call : calls) {
        EXPECT_EQ(call(), -19);
    }
    // This call returns the state itself rather than a status, so the missing state is marked by
    // 0xFF.
    EXPECT_EQ(ad9361_ensm_get_state(nullptr), 0xFF);
    // Init was never called here, so the count must be zero and not merely unchanged.
    EXPECT_EQ(transfers(), 0u);
    EXPECT_EQ(lo, 7u);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(i, 7);
}

TEST_F(Kit, ToneSettingsTravelTogetherAndReadBack) {
    ASSERT_EQ(init(), 0);
    const size_t before = transfers();
    ASSERT_EQ(ad9361_bist_tone(phy_, BIST_INJ_RX, 1000000, 6, 0x3), 0);
    // Mode, frequency, level and mask share one access, so the chip never runs with half of a new
    // setting.
    EXPECT_EQ(transfers(), before + 1);
    ad9361_bist_mode mode = BIST_DISABLE;
    // The starting values differ from the ones expected, so a getter that leaves an output
    // untouched fails.
    uint32_t freq = 0, level = 0, mask = 0;
    ad9361_get_bist_tone(phy_, &mode, &freq, &level, &mask);
    EXPECT_EQ(mode, BIST_INJ_RX);
    EXPECT_EQ(freq, 1000000u);
    EXPECT_EQ(level, 6u);
    EXPECT_EQ(mask, 3u);
}

}  // namespace
