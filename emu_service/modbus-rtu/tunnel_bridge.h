// Moves bytes between the master side of the Modbus context's pseudo-terminal and the
// tunnel, in a thread of its own: what libmodbus writes goes out through the tunnel at once;
// while a transaction may be under way (for `window` after the last byte moved) the tunnel is
// polled every half millisecond and what it received is handed to libmodbus. Idle, it polls
// nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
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

  private:
    void run();
    bool forward_to_tunnel();    // false when the pseudo-terminal failed
    void forward_from_tunnel();  // one status poll, and the bytes it announced

    const int master_;
    std::unique_ptr<Tunnel> tunnel_;
    const uint16_t send_timeout_ms_;
    const std::chrono::milliseconds window_;
    std::chrono::steady_clock::time_point last_activity_{};
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace emu
