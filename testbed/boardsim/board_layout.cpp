/*
 * Turns a board configuration into ready socket addresses and a port list, so that later code
 * needs no parsing. The constructor checks the channel count first, then derives the ports and
 * builds the board and host addresses from them; the lookups map ids back to channel numbers.
 */
#include "board_layout.h"

#include <arpa/inet.h>

#include <string>

#include "udp_socket.h"

namespace boardsim {

namespace {

std::vector<uint16_t> channel_ports(const BoardConfig &config) {
    if (config.iq_ports.empty()) {
        throw BoardError("iq_ports must name at least channel 0's port");
    }
    std::vector<uint16_t> ports;
    for (unsigned i = 0; i < config.channels; ++i) {
        // Channels past the list count on from the previous port: {6004} with 3 channels gives
        // 6004, 6005, 6006. The empty check above guarantees that back() has an entry; surplus
        // list entries are ignored.
        ports.push_back(i < config.iq_ports.size() ? config.iq_ports[i]
                                                   : static_cast<uint16_t>(ports.back() + 1));
    }
    return ports;
}

}  // namespace

BoardLayout::BoardLayout(const BoardConfig &config)
    : channels(config.channels),
      host_id_base(config.host_id_base),
      core_id_base(config.core_id_base) {
    if (channels < 1 || channels > kMaxChannels) {
        throw BoardError("channel count " + std::to_string(channels) + " is not within 1.." +
                         std::to_string(kMaxChannels));
    }
    iq_ports = channel_ports(config);
    board_rtc = make_addr(config.board_addr, config.rtc_port);
    board_etherbone = make_addr(config.board_addr, config.etherbone_port);
    host_rtc = make_addr(config.host_addr, config.rtc_port);
    foreign = make_addr(config.foreign_addr.empty() ? config.board_addr : config.foreign_addr,
                        config.foreign_port);
    for (const auto port : iq_ports) {
        board_iq.push_back(make_addr(config.board_addr, port));
        host_iq.push_back(make_addr(config.host_addr, port));
    }
}

int BoardLayout::channel_of_core(uint16_t id) const {
    // The cast wraps ids below the base to large values, so one comparison rejects both sides:
    // with base 0xBAD0, 0xBACF becomes 65535 and yields -1.
    const int i = static_cast<uint16_t>(id - core_id_base);
    return i < static_cast<int>(channels) ? i : -1;
}

int BoardLayout::channel_of_host(uint16_t id) const {
    const int i = static_cast<uint16_t>(id - host_id_base);
    return i < static_cast<int>(channels) ? i : -1;
}

void BoardLayout::check_channel(unsigned channel) const {
    if (channel >= channels) {
        throw std::out_of_range("channel " + std::to_string(channel) + " of a board with " +
                                std::to_string(channels));
    }
}

sockaddr_in BoardLayout::host_port(uint16_t port) const {
    // Copying host_rtc keeps the host's address; only the port changes.
    sockaddr_in a = host_rtc;
    a.sin_port = htons(port);
    return a;
}

}  // namespace boardsim
