// The thread of one channel's TX sink: takes the host's datagrams from the channel's IQ
// socket in batches and sends the flow-control responses they call for.
#pragma once

#include <vector>

#include "board_layout.h"
#include "outbound.h"
#include "tx_sink_state.h"

namespace boardsim {

class TxSinkReceiver {
  public:
    TxSinkReceiver(TxSink::State &state, const UdpSocket &iq_socket, const UdpSocket &rtc_socket,
                   const sockaddr_in &host_rtc, Outbound &out, ErrorReporter &reporter,
                   unsigned channel);
    void run(const StopSignal &stop);

  private:
    size_t receive_batch();
    void send_output(TxSink::State::Output &out);

    TxSink::State &state_;
    const UdpSocket &iq_socket_;
    const UdpSocket &rtc_socket_;
    const sockaddr_in host_rtc_;
    Outbound &out_;
    ErrorReporter &reporter_;
    const unsigned channel_;
    std::vector<uint8_t> buffers_;
    std::vector<Datagram> batch_;
};

}  // namespace boardsim
