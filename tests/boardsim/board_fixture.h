// A simulated board on a loopback pair of its own, with the host's three sockets beside it.
#pragma once

#include <functional>

#include "host_peer.h"

namespace boardsim_test {

struct BoardFixture {
    using Tweak = std::function<void(boardsim::BoardConfig &)>;
    BoardFixture(uint8_t area, uint8_t index, const Tweak &tweak = nullptr);

    // Sends to the board's real-time-control, IQ (channel 0) or Etherbone port.
    void to_rtc(const Bytes &b) const { rtc.send(config.board_addr, config.rtc_port, b); }
    void to_iq(const Bytes &b) const { iq.send(config.board_addr, config.iq_ports[0], b); }
    void to_eb(const Bytes &b) const { eb.send(config.board_addr, config.etherbone_port, b); }

    boardsim::BoardConfig config;
    boardsim::Board board;
    HostPeer rtc;  // H:6000
    HostPeer iq;   // H:6004
    HostPeer eb;   // H:1234
};

// Real-time-control request as the host frames it (ack_plc, lcknm and reserve 0 unless given).
struct RtcFields {
    bool c_ack = false;
    bool timed = false;
    uint16_t dstid = 0xBAD0;
    uint16_t srcid = 0xACE0;
    uint64_t time = 0;
    uint16_t seqnum = 0;
    uint8_t ack_plc = 0;
    uint32_t addr = 0;
    uint8_t status = 0;
    uint8_t opcode = 1;
    uint32_t data = 0;
};
Bytes rtc_packet(const RtcFields &f);  // padded to 16 as the host sends it

}  // namespace boardsim_test
