// Shared state of the board's error reports: what was sent and the host's acknowledgements.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "board_layout.h"
#include "board_sim.h"
#include "ecpri_codec.h"
#include "outbound.h"

namespace boardsim {

struct ErrorReporter::State {
    State(const BoardLayout &layout, Outbound &out, const UdpSocket &rtc_socket)
        : layout(layout), out(out), rtc_socket(rtc_socket) {}

    // A real-time-control acknowledgement that reached B:6000.
    void on_ack(const ecpri::Rtc &ack);

    const BoardLayout &layout;
    Outbound &out;
    const UdpSocket &rtc_socket;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    uint16_t next_seq = 0;
    std::map<uint16_t, bool> sent;  // sequence number -> an acknowledgement is expected
    std::vector<ReportAck> acks;
};

}  // namespace boardsim
