/*
 * Translates between Etherbone bytes and Packet: a 12-byte header with two counts, then a write
 * block and a read block, each a base address followed by its values. Both directions take the
 * size from length_for and walk the blocks with one moving pointer, so the write block must be
 * handled first.
 */
#include "etherbone_codec.h"

#include "byte_order.h"

namespace boardsim::etherbone {

namespace {
constexpr size_t kHeaderBytes = 12;

size_t block_length(unsigned count) {
    // An empty block takes no bytes, not even for its base; 3 values take 4 + 12 = 16.
    return count ? 4 + 4 * size_t{count} : 0;
}

void read_block(const uint8_t *&p, unsigned count, uint32_t &base, std::vector<uint32_t> &vals) {
    if (count == 0) {
        return;
    }
    base = get32(p);
    p += 4;
    vals.resize(count);
    for (auto &v : vals) {
        v = get32(p);
        p += 4;
    }
}

void write_block(uint8_t *&p, uint32_t base, const std::vector<uint32_t> &vals) {
    if (vals.empty()) {
        return;
    }
    put32(p, base);
    p += 4;
    for (const auto v : vals) {
        put32(p, v);
        p += 4;
    }
}
}  // namespace

size_t length_for(unsigned wcount, unsigned rcount) {
    return kHeaderBytes + block_length(wcount) + block_length(rcount);
}

std::optional<Packet> decode(const uint8_t *p, size_t n) {
    if (n < kHeaderBytes || get16(p) != kMagic) {
        return std::nullopt;
    }
    const unsigned wcount = p[10];
    const unsigned rcount = p[11];
    // Must come before the blocks are read, since read_block does no bounds check. Bytes beyond
    // the computed length are ignored.
    if (length_for(wcount, rcount) > n) {
        return std::nullopt;
    }
    Packet pkt;
    pkt.version_flags = p[2];
    pkt.addr_port_size = p[3];
    pkt.record_flags = p[8];
    pkt.select = p[9];
    const uint8_t *q = p + kHeaderBytes;
    // Moves q past the block, so the next call starts at the read block; with a count of 0, q and
    // the base stay as they are.
    read_block(q, wcount, pkt.base_write, pkt.writes);
    read_block(q, rcount, pkt.base_ret, pkt.reads);
    return pkt;
}

std::vector<uint8_t> encode(const Packet &pkt) {
    const auto wcount = static_cast<uint8_t>(pkt.writes.size());
    const auto rcount = static_cast<uint8_t>(pkt.reads.size());
    std::vector<uint8_t> out(length_for(wcount, rcount), 0);
    put16(out.data(), pkt.magic);
    out[2] = pkt.version_flags;
    out[3] = pkt.addr_port_size;
    out[8] = pkt.record_flags;
    out[9] = pkt.select;
    out[10] = wcount;
    out[11] = rcount;
    uint8_t *q = out.data() + kHeaderBytes;
    write_block(q, pkt.base_write, pkt.writes);
    write_block(q, pkt.base_ret, pkt.reads);
    return out;
}

}  // namespace boardsim::etherbone
