// Moves bytes between the master side of the Modbus context's pseudo-terminal and the
// tunnel, in a thread of its own: what libmodbus writes goes out through the tunnel at once;
// while a transaction may be under way (for `window` after the last byte moved) the tunnel is
// polled every half millisecond and what it received is handed to libmodbus. Idle, it polls
// nothing.
//
// A Modbus RTU reply carries no transaction id, so a reply must never meet a request other
// than its own: before each request goes out, the bridge empties the tunnel's receive side
// and waits for the line to have been quiet for the 3.5 characters that end an RTU frame
// (draining what still comes in), and drop_received() lets the master start a transaction with
// nothing pending on the pseudo-terminal either.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "tunnel.h"

namespace emu {

class TunnelBridge {
  public:
    TunnelBridge(int master_fd, std::unique_ptr<Tunnel> tunnel, uint16_t send_timeout_ms,
                 std::chrono::milliseconds window);
    ~TunnelBridge();  // stops the thread
    TunnelBridge(const TunnelBridge &) = delete;
    TunnelBridge &operator=(const TunnelBridge &) = delete;

    // Drops what the tunnel has received, and hands nothing more to the pseudo-terminal until
    // the next request has gone out. Returns once the bridge thread has taken this on: from
    // then on whatever the pseudo-terminal's slave holds is stale, and the caller flushes it
    // (libmodbus's modbus_flush) before writing its request.
    void drop_received();

  private:
    void run();
    bool take_control();         // false when asked to stop
    bool forward_to_tunnel();    // false when the pseudo-terminal failed
    void forward_from_tunnel();  // one status poll, and the bytes it announced
    void drain_tunnel();         // before a request: what the tunnel holds answers no one

    const int master_;
    std::unique_ptr<Tunnel> tunnel_;
    const uint16_t send_timeout_ms_;
    const std::chrono::milliseconds window_;
    std::chrono::steady_clock::time_point last_activity_{};
    std::chrono::steady_clock::time_point last_received_{};  // the last byte from the tunnel
    bool discarding_ = false;  // bridge thread only: between drop_received() and a request
    int control_pipe_[2] = {-1, -1};

    std::mutex drop_mu_;
    std::condition_variable drop_done_;
    uint64_t drops_asked_ = 0;  // under drop_mu_
    uint64_t drops_taken_ = 0;  // under drop_mu_
    bool ended_ = false;        // under drop_mu_: the thread no longer takes requests

    std::thread thread_;
};

}  // namespace emu
