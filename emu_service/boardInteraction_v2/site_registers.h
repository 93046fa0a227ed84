// Holding registers of the site controller (unit 1).
#pragma once

namespace emu {

inline constexpr int MB_RET_COMMAND = 30;
inline constexpr int MB_RET_NUMBER = 31;
inline constexpr int MB_RET_TILT_SET = 32;
inline constexpr int MB_RET_TILT = 33;  // 33 to 37: RET 1 to 5
inline constexpr int MB_RET_UID_STORE = 39;
inline constexpr int MB_RET_UID = 40;  // 40 to 58: UID bytes 0 to 18
inline constexpr int MB_AVERAGE = 66;
inline constexpr int MB_FIRMWARE_VERSION = 68;
inline constexpr int MB_RET_ALARM = 70;  // 70 to 75
inline constexpr int MB_RET_NOT_RESPONDING = 76;
inline constexpr int MB_RADIO_ON = 77;
inline constexpr int MB_RADIO_ALARM = 78;

// RET command codes written to MB_RET_COMMAND.
inline constexpr int kRetCalibrate = 1;
inline constexpr int kRetSetTilt = 2;
inline constexpr int kRetGetTilt = 3;
inline constexpr int kRetAlarmCheck = 4;

}  // namespace emu
