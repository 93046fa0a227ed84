// Board registers of the bring-up and the AD9361 platform layer (Etherbone byte addresses).
#pragma once

#include <cstdint>
#include "ecpri_trnpif/etherbone_read.h"

namespace board_reg {

inline constexpr uint32_t kCpuReset = 0x00000000;
inline constexpr uint32_t kScratch = 0x00000004;
inline constexpr uint32_t kIdentifier = 0x00003000;  // + 4 i, byte i in bits 7-0
inline constexpr unsigned kIdentifierBytes = 256;
inline constexpr uint32_t kEcnocInfo = 0x02000014;
inline constexpr uint32_t kPpsSource = 0x02000018;
inline constexpr uint32_t kBusClkCount = 0x02000024;
inline constexpr uint32_t kGpsReset = 0x02000038;
inline constexpr uint32_t kDboardCtrl = 0x02000040;
inline constexpr uint32_t kBusRdoCount = 0x0200004C;
inline constexpr uint32_t kTapDelay = 0x02000050;
inline constexpr uint32_t kLvdsCtrlStatus = 0x02000054;
inline constexpr uint32_t kLvdsCount = 0x0200007C;
inline constexpr uint32_t kTimeNow = 0x02001000;         // low word, high word at + 4
inline constexpr uint32_t kTimeEvent = 0x02001008;       // low word, high word at + 4
inline constexpr uint32_t kTimeBasePeriod = 0x0200101C;  // low word, high word at + 4
inline constexpr uint32_t kImageCore = 0x02002040;

// What a failed Etherbone read yields.
inline constexpr uint32_t kFailedRead = ecpri::kEtherboneReadFailed;

// Bits of the daughter-board control register.
inline constexpr uint32_t kDbMimo = 1u << 0;
inline constexpr uint32_t kDbSisoTxChannel = 1u << 1;
inline constexpr uint32_t kDbRxFromAd9361 = 1u << 2;
inline constexpr uint32_t kDbTxFromUser = 1u << 3;
inline constexpr uint32_t kDbSync = 1u << 5;  // AD9361 SYNC, set = level 0
inline constexpr uint32_t kDbBit7 = 1u << 7;
inline constexpr uint32_t kDbResetb = 1u << 8;  // AD9361 RESETB, set = level 0
inline constexpr uint32_t kDbPa1 = 1u << 16;
inline constexpr uint32_t kDbPa2 = 1u << 17;

}  // namespace board_reg
