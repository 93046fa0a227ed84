/*
 * Builds the simulated board with its host sockets, and frames the requests a host would send to
 * it. Tests fill RtcFields, call rtc_packet and pass the bytes to to_rtc.
 */
#include "board_fixture.h"

namespace boardsim_test {

namespace {
boardsim::BoardConfig make_config(uint8_t area, uint8_t index, const BoardFixture::Tweak &tweak) {
    auto c = board_config(area, index);
    if (tweak) {
        tweak(c);
    }
    return c;
}
}  // namespace

// config is declared before the board and sockets, which take their addresses from it.
BoardFixture::BoardFixture(uint8_t area, uint8_t index, const Tweak &tweak)
    : config(make_config(area, index, tweak)),
      board(config),
      rtc(config.host_addr, config.rtc_port),
      iq(config.host_addr, config.iq_ports[0]),
      eb(config.host_addr, config.etherbone_port) {}

Bytes rtc_packet(const RtcFields &f) {
    Bytes b = {static_cast<uint8_t>(0x10 | (f.c_ack ? 1 : 0)),
               static_cast<uint8_t>((f.timed ? 0x80 : 0) | 2)};
    // The length leaves out the first four bytes; a time adds eight.
    b = cat(b, be16(f.timed ? 28 : 20));
    b = cat(cat(b, be16(f.dstid)), be16(f.srcid));
    if (f.timed) {
        b = cat(b, be64(f.time));
    }
    b = cat(b, be16(f.seqnum));
    b.push_back(0x01);
    b.push_back(static_cast<uint8_t>(f.ack_plc << 4));
    b = cat(b, be32(0));
    // The 20-bit address spans two and a half bytes: 0xB27EC becomes B2 7E C, then the status
    // nibble.
    b.push_back(static_cast<uint8_t>(f.addr >> 12));
    b.push_back(static_cast<uint8_t>(f.addr >> 4));
    b.push_back(static_cast<uint8_t>((f.addr & 0xF) << 4 | (f.status & 0xF)));
    b.push_back(static_cast<uint8_t>(0x10 | (f.opcode & 0xF)));
    b = cat(b, be32(f.data));
    // 24 bytes grow to 32; a timed packet already has 32.
    b.resize((b.size() + 15) / 16 * 16, 0);
    return b;
}

}  // namespace boardsim_test
