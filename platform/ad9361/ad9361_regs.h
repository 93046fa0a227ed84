// The driver's register map of the transceiver: 1,024 eight-bit registers, addresses 0-0x3FF.
//
// SPI command word, sent high byte first before the data: bit 15 write, bits 14-12 byte count
// minus 1 (1 to 6 data bytes), bits 9-0 the address. A single access is 3 bytes on the wire,
// the longest 8. A multi-byte access at A covers A, A + 1, ... in the order the bytes travel;
// values wider than a byte are kept least significant byte first.
//
// | address        | bytes | content                                                     |
// |----------------|-------|-------------------------------------------------------------|
// | 0x000          | 1     | SPI configuration: 0x81 soft reset, 0x00 run                |
// | 0x003          | 1     | mode: bit 0 two RX two TX, bit 1 FDD, bit 2 LVDS            |
// | 0x004          | 4     | reference clock, Hz                                         |
// | 0x00E          | 1     | temperature, degrees Celsius + 128 (read only)              |
// | 0x00F          | 1     | temperature offset, signed degrees                          |
// | 0x010          | 5     | RX LO frequency, Hz                                         |
// | 0x016          | 1     | state machine: written 0x0A (FDD) at initialisation         |
// | 0x017          | 1     | state machine state, low nibble (read only)                 |
// | 0x018          | 5     | TX LO frequency, Hz                                         |
// | 0x020 / 0x024  | 4     | RX / TX sampling rate, Hz                                   |
// | 0x028 / 0x02C  | 4     | RX / TX RF bandwidth, Hz                                    |
// | 0x030          | 1     | LVDS: bit 0 LVDS, bit 1 RX frame pulse, bit 2 2T2R timing   |
// | 0x031          | 1     | RX data delay (bits 7-4), TX data delay (bits 3-0)          |
// | 0x037          | 1     | product id (read only), 0x08 in bits 7-3                    |
// | 0x040 / 0x042  | 2     | TX1 / TX2 attenuation in steps of 250 mdB                   |
// | 0x048 / 0x049  | 1     | RX1 / RX2 gain-control mode                                 |
// | 0x04A / 0x04B  | 1     | RX1 / RX2 gain, dB + 3                                      |
// | 0x050          | 1     | FIR enables: bit 0 RX, bit 1 TX                             |
// | 0x051          | 1     | tracking: bit 0 RF DC, bit 1 BB DC, bit 2 quadrature, bit 3 |
// |                |       | TX auto calibration                                         |
// | 0x052 / 0x053  | 1     | RX / TX RF port                                             |
// | 0x054          | 1     | BIST loopback mode                                          |
// | 0x055          | 1     | BIST PRBS: mode (bits 1-0), mask (bits 7-4)                 |
// | 0x056          | 1     | BIST tone: mode (bits 1-0), mask (bits 7-4)                 |
// | 0x057          | 4     | BIST tone frequency, Hz                                     |
// | 0x05B          | 1     | BIST tone level, dB                                         |
// | 0x060          | 1     | DCXO coarse tune                                            |
// | 0x061          | 2     | DCXO fine tune                                              |
// | 0x064          | 2     | calibration: number, argument                               |
// | 0x0F0 / 0x0F4  | 3     | TX / RX FIR: mask, gain + 12 (dB), rate << 4 | taps / 16    |
// | 0x100 / 0x200  | 256   | TX / RX FIR taps, two bytes each                            |
#pragma once

#include <cstdint>

namespace ad9361_map {

inline constexpr unsigned kMaxDataBytes = 6;
inline constexpr uint16_t kCmdWrite = 0x8000;
inline constexpr unsigned kCmdCountShift = 12;
inline constexpr uint16_t kAddrMask = 0x3FF;

inline constexpr uint32_t kSpiConfig = 0x000;
inline constexpr uint8_t kSoftReset = 0x81;
inline constexpr uint32_t kMode = 0x003;
inline constexpr uint32_t kRefClock = 0x004;
inline constexpr uint32_t kTemperature = 0x00E;
inline constexpr int kTemperatureBias = 128;
inline constexpr uint32_t kTemperatureOffset = 0x00F;
inline constexpr uint32_t kRxLo = 0x010;
inline constexpr uint32_t kEnsmForce = 0x016;
inline constexpr uint32_t kEnsmState = 0x017;
inline constexpr uint32_t kTxLo = 0x018;
inline constexpr unsigned kLoBytes = 5;
inline constexpr uint32_t kRxRate = 0x020;
inline constexpr uint32_t kTxRate = 0x024;
inline constexpr uint32_t kRxBandwidth = 0x028;
inline constexpr uint32_t kTxBandwidth = 0x02C;
inline constexpr uint32_t kLvds = 0x030;
inline constexpr uint32_t kLvdsDelays = 0x031;
inline constexpr uint32_t kProductId = 0x037;
inline constexpr uint8_t kProductIdMask = 0xF8;
inline constexpr uint8_t kProductIdAd9361 = 0x08;
inline constexpr uint32_t kTxAttenuation = 0x040;  // + 2 per channel
inline constexpr uint32_t kAttenuationStepMdb = 250;
inline constexpr uint32_t kGcMode = 0x048;  // + channel
inline constexpr uint32_t kRxGain = 0x04A;  // + channel
inline constexpr int kRxGainBias = 3;
inline constexpr uint32_t kFirEnable = 0x050;
inline constexpr uint8_t kFirRxBit = 0x01;
inline constexpr uint8_t kFirTxBit = 0x02;
inline constexpr uint32_t kTracking = 0x051;
inline constexpr uint8_t kTrackRfdc = 0x01;
inline constexpr uint8_t kTrackBbdc = 0x02;
inline constexpr uint8_t kTrackQuad = 0x04;
inline constexpr uint8_t kTxAutoCal = 0x08;
inline constexpr uint32_t kRxPort = 0x052;
inline constexpr uint32_t kTxPort = 0x053;
inline constexpr uint32_t kBistLoopback = 0x054;
inline constexpr uint32_t kBistPrbs = 0x055;
inline constexpr uint32_t kBistTone = 0x056;
inline constexpr uint32_t kBistToneFreq = 0x057;
inline constexpr uint32_t kBistToneLevel = 0x05B;
inline constexpr uint32_t kDcxoCoarse = 0x060;
inline constexpr uint32_t kDcxoFine = 0x061;
inline constexpr uint32_t kCalibration = 0x064;
inline constexpr uint32_t kTxFirConfig = 0x0F0;
inline constexpr uint32_t kRxFirConfig = 0x0F4;
inline constexpr uint32_t kTxFirTaps = 0x100;
inline constexpr uint32_t kRxFirTaps = 0x200;

}  // namespace ad9361_map
