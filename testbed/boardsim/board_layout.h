// Addresses, ports and ids of one board, derived once from its configuration.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <vector>

#include "board_sim.h"

namespace boardsim {

struct BoardLayout {
    explicit BoardLayout(const BoardConfig &config);  // throws BoardError

    unsigned channels;
    uint16_t host_id_base;
    uint16_t core_id_base;
    std::vector<uint16_t> iq_ports;  // one per channel
    sockaddr_in board_rtc;
    sockaddr_in board_etherbone;
    sockaddr_in host_rtc;
    sockaddr_in foreign;
    std::vector<sockaddr_in> board_iq;  // one per channel
    std::vector<sockaddr_in> host_iq;

    uint16_t host_id(unsigned channel) const {
        return static_cast<uint16_t>(host_id_base + channel);
    }
    uint16_t core_id(unsigned channel) const {
        return static_cast<uint16_t>(core_id_base + channel);
    }
    // The channel whose core id (or host id) this is; -1 for none.
    int channel_of_core(uint16_t id) const;
    int channel_of_host(uint16_t id) const;
    void check_channel(unsigned channel) const;  // throws std::out_of_range
    sockaddr_in host_port(uint16_t port) const;
};

}  // namespace boardsim
