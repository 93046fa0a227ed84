// One channel's RX source: the stream thread and its shared state.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "board_layout.h"
#include "board_sim.h"
#include "ecpri_codec.h"
#include "outbound.h"
#include "worker.h"

namespace boardsim {

struct RxSource::State {
    State(const BoardLayout &layout, unsigned channel, const UdpSocket &iq_socket, Outbound &out)
        : layout(layout), channel(channel), iq_socket(iq_socket), out(out) {}

    void start(const RxSourceConfig &config);  // throws std::invalid_argument
    void stop();
    void close();  // the board stops: stop, and refuse later starts
    void on_host_response(const ecpri::FcResponse &r);
    // The host wrote value to RADIO_RX_CMD of the channel's core.
    void radio_command(uint32_t value, const ChannelCore &core);

    const BoardLayout &layout;
    const unsigned channel;
    const UdpSocket &iq_socket;
    Outbound &out;

    std::mutex control_mu;  // start and stop, one at a time
    std::unique_ptr<Worker> worker;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    RxSourceStats stats;
    bool closed = false;
    bool follow = false;
    RxSourceConfig follow_base;

  private:
    void run(const RxSourceConfig &config, const StopSignal &stop);
    void stop_locked();
};

}  // namespace boardsim
