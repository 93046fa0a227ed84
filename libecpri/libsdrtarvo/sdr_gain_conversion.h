// Gains of the host's dB scale as the AD9361's settings: TX gain as attenuation below a
// 89 dB ceiling in millidecibels, RX gain as a whole number of dB in manual gain control.
#pragma once

#include <stdint.h>

namespace sdr {

inline constexpr double kTxGainCeilingDb = 89.0;
inline constexpr uint32_t kTxGainReadBackMdb = 89750;
inline constexpr int32_t kMaxRxGainDb = 85;

// 1000 x the whole decibels of (89 - gain); 0 for a gain above 89 dB (or not a number). A
// gain so low that the millidecibels leave 32 bits gives the largest whole-dB value.
inline uint32_t tx_attenuation_mdb(double gain_db) {
    if (!(gain_db <= kTxGainCeilingDb)) {
        return 0;
    }
    constexpr double kMostDb = 4294967.0;
    const double db = kTxGainCeilingDb - gain_db;
    return 1000u * static_cast<uint32_t>(db < kMostDb ? db : kMostDb);
}

// The TX gain the attenuation stands for, in whole dB.
inline double tx_gain_db(uint32_t attenuation_mdb) {
    return static_cast<double>((kTxGainReadBackMdb - attenuation_mdb) / 1000u);
}

// The gain truncated toward zero, at most 85 dB (a value below the 32-bit range, or not a
// number, gives 0).
inline int32_t rx_gain_db(double gain_db) {
    if (gain_db >= kMaxRxGainDb) {
        return kMaxRxGainDb;
    }
    if (!(gain_db > -2147483648.0)) {
        return 0;
    }
    return static_cast<int32_t>(gain_db);
}

}  // namespace sdr
