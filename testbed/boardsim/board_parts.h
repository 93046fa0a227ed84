// What the board's endpoint threads share: sockets, stores, states and counters.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "board_layout.h"
#include "board_sim.h"
#include "error_reporter_state.h"
#include "outbound.h"
#include "rx_source_state.h"
#include "tx_sink_state.h"
#include "udp_socket.h"

namespace boardsim {

// Separate atomics can be raised in one thread and read in another without a data race, but
// nothing ties them together: a reader may see a new rtc_datagrams beside an older rtc_requests.
struct EndpointCounters {
    std::atomic<uint64_t> etherbone_datagrams{0};
    std::atomic<uint64_t> etherbone_malformed{0};
    std::atomic<uint64_t> rtc_datagrams{0};
    std::atomic<uint64_t> rtc_requests{0};
    std::atomic<uint64_t> rtc_unknown_core{0};
    std::atomic<uint64_t> rtc_malformed{0};
    std::atomic<uint64_t> report_acks{0};
    EndpointStats snapshot() const;
};

// Holds references only and owns nothing, so whatever it refers to must outlive the threads using
// it. Each member has to be bound at initialization and cannot be rebound later.
struct BoardParts {
    const BoardLayout &layout;
    const UdpSocket &rtc_socket;
    const UdpSocket &etherbone_socket;
    Outbound &out;
    RegisterBus &bus;
    std::vector<std::unique_ptr<ChannelCore>> &cores;
    ErrorReporter::State &reports;
    std::vector<std::shared_ptr<TxSink::State>> &sinks;
    std::vector<std::shared_ptr<RxSource::State>> &sources;
    EndpointCounters &counters;
};

// Endpoint thread bodies.
void run_etherbone_endpoint(BoardParts &parts, const StopSignal &stop);
void run_rtc_endpoint(BoardParts &parts, const StopSignal &stop);

}  // namespace boardsim
