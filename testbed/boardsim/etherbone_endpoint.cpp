// B:1234: applies Etherbone writes and answers reads in the write form, to the sender.
#include <sys/socket.h>

#include "board_parts.h"
#include "etherbone_codec.h"

namespace boardsim {

namespace {

// Applies one request; returns the reply to send (empty when the request read nothing).
std::vector<uint8_t> serve(RegisterBus &bus, const etherbone::Packet &req) {
    for (size_t i = 0; i < req.writes.size(); ++i) {
        bus.write(req.base_write + 4 * static_cast<uint32_t>(i), req.writes[i]);
    }
    if (req.reads.empty()) {
        return {};
    }
    etherbone::Packet reply;
    reply.base_write = req.base_ret;  // echoes the read's sequence number
    for (const auto addr : req.reads) {
        reply.writes.push_back(bus.read(addr));
    }
    return etherbone::encode(reply);
}

}  // namespace

void run_etherbone_endpoint(BoardParts &parts, const StopSignal &stop) {
    std::vector<uint8_t> buf(65536);
    const int fd = parts.etherbone_socket.fd();
    while (wait_readable(fd, stop, nullptr) == WaitResult::Ready) {
        sockaddr_in from{};
        socklen_t from_len = sizeof(from);
        const ssize_t n = recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr *>(&from), &from_len);
        if (n < 0) {
            continue;
        }
        ++parts.counters.etherbone_datagrams;
        const auto req = etherbone::decode(buf.data(), static_cast<size_t>(n));
        if (!req) {
            ++parts.counters.etherbone_malformed;
            continue;
        }
        auto reply = serve(parts.bus, *req);
        if (!reply.empty()) {
            parts.out.send(Stream::EtherboneReply, WireFormat::Etherbone, parts.etherbone_socket,
                           from, std::move(reply));
        }
    }
}

}  // namespace boardsim
