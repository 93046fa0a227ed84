// The board's own codec of Etherbone packets (one record per packet).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace boardsim::etherbone {

inline constexpr uint16_t kMagic = 0x4E6F;
inline constexpr uint8_t kVersionFlags = 0x10;  // version 1, no flags
inline constexpr uint8_t kAddrPortSize = 0x44;  // 32-bit addresses and ports
inline constexpr uint8_t kSelectAll = 0x0F;

struct Packet {
    uint16_t magic = kMagic;
    uint8_t version_flags = kVersionFlags;
    uint8_t addr_port_size = kAddrPortSize;
    uint8_t record_flags = 0;
    uint8_t select = kSelectAll;
    uint32_t base_write = 0;
    std::vector<uint32_t> writes;  // to base_write, base_write + 4, ...
    uint32_t base_ret = 0;
    std::vector<uint32_t> reads;  // register addresses
};

// Bytes a packet with these counts takes.
size_t length_for(unsigned wcount, unsigned rcount);

// A packet whose magic is right and whose counts fit the bytes given; nullopt otherwise.
std::optional<Packet> decode(const uint8_t *p, size_t n);
std::vector<uint8_t> encode(const Packet &pkt);

}  // namespace boardsim::etherbone
