// The board's sending path for every stream: applies the faults set on the stream, then sends
// at once, later (delay line), twice, swapped with the next datagram or from the foreign socket.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "board_sim.h"
#include "fault_mutations.h"
#include "udp_socket.h"
#include "worker.h"

namespace boardsim {

// Datagrams to be sent at a later time, by a thread of their own.
class DelayLine {
  public:
    DelayLine();
    ~DelayLine();
    void post(const UdpSocket *from, const sockaddr_in &to, std::vector<uint8_t> bytes,
              Clock::time_point due);
    void stop();  // drops what is still waiting

  private:
    struct Item {
        const UdpSocket *from;
        sockaddr_in to;
        std::vector<uint8_t> bytes;
    };
    void run();

    std::mutex mu_;
    std::condition_variable cv_;
    std::multimap<Clock::time_point, Item> items_;
    bool stopping_ = false;
    std::thread thread_;
};

class Outbound {
  public:
    Outbound(Faults &faults, const UdpSocket &foreign) : faults_(faults), foreign_(foreign) {}
    void set_delay_line(DelayLine *line) { delay_ = line; }

    // Sends one datagram of the stream from `from` to `to`, with the stream's faults.
    void send(Stream stream, WireFormat format, const UdpSocket &from, const sockaddr_in &to,
              std::vector<uint8_t> bytes);
    // No fault set on the stream and nothing held back: the caller may send directly.
    bool clean(Stream stream) const;

  private:
    struct Held {
        const UdpSocket *from;
        sockaddr_in to;
        std::vector<uint8_t> bytes;
    };
    void deliver(const UdpSocket *from, const sockaddr_in &to, const std::vector<uint8_t> &bytes,
                 uint32_t delay_ms);

    Faults &faults_;
    const UdpSocket &foreign_;
    DelayLine *delay_ = nullptr;
    std::mutex held_mu_;
    std::optional<Held> held_[kStreamCount];
    std::atomic<bool> holding_[kStreamCount] = {};
};

}  // namespace boardsim
