// The conversions of a raw register value into the reported value: the volt formulas of the
// channel profile and the T, R and Polyn conversions built on them.
#pragma once

#include <cstdint>

namespace emu {

// Volt formula kinds. Profile 1 has one (V, kind 2); profile 2 has V1 (kind 1) and V2 (kind 2).
enum VoltKind : int { kVoltV1 = 1, kVoltV2 = 2 };

// The volts of a raw value by the profile's formula of `kind`, computed in double precision
// and rounded to single; prints "voltage  is:%3f".
float calcv(uint16_t raw, int kind);

// The "Polyn" conversion: 100 * (A V^2 + B V + C) in single precision, rounded half away from
// zero, V = calcv(raw, kind).
int32_t poly(uint16_t raw, float A, float B, float C, int kind);

// T: the volts cut toward zero. R: 100 * the volts, rounded half away from zero.
int32_t convert_T(uint16_t raw, int kind);
int32_t convert_R(uint16_t raw, int kind);

}  // namespace emu
