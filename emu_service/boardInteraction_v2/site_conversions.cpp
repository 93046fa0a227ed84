// Volt formulas and conversions of the channel profile.
#include "site_conversions.h"

#include <cmath>
#include <cstdio>

#include "site_profile.h"

namespace emu {

namespace {

// Turns a raw register reading into volts by the build's channel profile, then into the integer
// that is reported. T, R and Polyn all go through calcv, so each conversion also prints a voltage
// line.
double volts(uint16_t raw, int kind) {
#if EMU_CHANNEL_PROFILE == 1
    (void)kind;
    return 0.36754386 + 0.003070175 * raw;
#else
    const double v1 = raw * 3.3 / 4096;
    // Raw 2048 gives 1.65 V as kind 1 and 4.95 V as kind 2, which convert_T reports as 4 and
    // convert_R as 495.
    return kind == kVoltV2 ? 3 * v1 : v1;
#endif
}

int32_t round_half_away(float v) {
    return static_cast<int32_t>(std::lround(v));
}

}  // namespace

float calcv(uint16_t raw, int kind) {
    const float v = static_cast<float>(volts(raw, kind));
    printf("voltage  is:%3f\n", v);
    return v;
}

int32_t poly(uint16_t raw, float A, float B, float C, int kind) {
    const float v = calcv(raw, kind);
    float t = A * v;
    t = t * v;
    const float u = B * v;
    float s = u + t;
    s = s + C;
    s = 100 * s;
    return round_half_away(s);
}

int32_t convert_T(uint16_t raw, int kind) {
    return static_cast<int32_t>(calcv(raw, kind));
}

int32_t convert_R(uint16_t raw, int kind) {
    return round_half_away(100.0f * calcv(raw, kind));
}

}  // namespace emu
