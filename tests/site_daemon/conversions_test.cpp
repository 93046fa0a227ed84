// The volt formulas and conversions of the channel profile, on the worked examples.
#include <gtest/gtest.h>

#include "site_conversions.h"
#include "site_profile.h"
#include "stdout_capture.h"

namespace {

using emu::calcv;
using emu::convert_R;
using emu::convert_T;
using emu::poly;

#if EMU_CHANNEL_PROFILE == 1

// Holds the channel conversions to worked numbers, with a separate set of tests for profile 1 and
// for the rest. A raw reading becomes volts in calcv, and convert_R and poly give hundredths
// rounded to the nearest whole number, so 343.77 becomes 344.
TEST(Conversions, VoltsTAndR) {
    EXPECT_FLOAT_EQ(calcv(1000, 2), 3.4377189f);
    EXPECT_EQ(convert_T(1000, 2), 3);
    EXPECT_EQ(convert_R(1000, 2), 344);
    EXPECT_EQ(convert_R(0, 2), 37);  // 36.754 rounds to 37
    EXPECT_EQ(convert_T(0, 2), 0);
}

TEST(Conversions, PolynomialInSinglePrecision) {
    struct Case {
        uint16_t raw;
        float a, b, c;
        int32_t value;
    } cases[] = {
        {1000, 1, 0, 0, 1182},    // 100 * 3.4377189^2 = 1181.79
        {1000, 0, 1, 0, 344},     // B alone is R
        {1000, 0, 0, -2, -200},   // a negative constant
        {1000, 2, -1, 0, 2020},   // 2 V^2 - V = 20.196
        {65535, 0, 1, 0, 20157},  // full scale: V = 201.571
    };
    for (const Case &c : cases) {
        EXPECT_EQ(poly(c.raw, c.a, c.b, c.c, 2), c.value) << c.raw << " " << c.a << " " << c.b;
    }
}

TEST(Conversions, EveryVoltComputationPrintsALine) {
    ecpri_test::OutputCapture out;
    poly(1000, 1, 0, 0, 2);
    // The line may still sit in the stdio buffer, so it is flushed before the capture is read.
    fflush(stdout);
    EXPECT_EQ(out.take(), "voltage  is:3.437719\n");
}

#else

// The second formula gives three times the volts of the first: raw 2048 is 1.65 or 4.95, hence 165
// or 495.
TEST(Conversions, TwoVoltFormulas) {
    EXPECT_FLOAT_EQ(calcv(2048, emu::kVoltV1), 1.65f);
    EXPECT_FLOAT_EQ(calcv(2048, emu::kVoltV2), 4.95f);
    EXPECT_EQ(convert_R(2048, emu::kVoltV1), 165);
    EXPECT_EQ(convert_R(2048, emu::kVoltV2), 495);
    EXPECT_EQ(convert_R(4095, emu::kVoltV2), 990);  // 9.8976
    EXPECT_EQ(convert_R(0, emu::kVoltV1), 0);
}

#endif

}  // namespace
