// Register accesses of the driver: whole values and bit fields over the SPI hook.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ad9361.h"

namespace ad9361_access {

inline constexpr int32_t kEinval = -22;
inline constexpr int32_t kEnodev = -19;
inline constexpr int32_t kEnomem = -12;

// Bytes at reg, reg + 1, ... in accesses of at most six data bytes: 0 or the first failure.
int32_t write_bytes(spi_device *spi, uint32_t reg, const uint8_t *data, size_t n);
int32_t read_bytes(spi_device *spi, uint32_t reg, uint8_t *data, size_t n);

// An unsigned value of n bytes (1 to 8), least significant byte at reg.
int32_t write_value(spi_device *spi, uint32_t reg, uint64_t value, size_t n);
int32_t read_value(spi_device *spi, uint32_t reg, size_t n, uint64_t *value);

// The bits of mask in one register set to value (shifted into the mask's place).
int32_t write_field(spi_device *spi, uint32_t reg, uint8_t mask, uint8_t value);
// Those bits, shifted down; a negative status when the read failed.
int32_t read_field(spi_device *spi, uint32_t reg, uint8_t mask);

// Refuses a missing state with a message: true when phy may be used.
bool phy_present(const ad9361_rf_phy *phy, const char *operation);

}  // namespace ad9361_access
