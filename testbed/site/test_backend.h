// A test backend for the site daemon: binds the backend address, checks that the greeting
// arrives first, decodes the 8-byte reports with its own code and sends commands paced one at
// a time. Thread-safe.
#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "udp_socket.h"

namespace sitesim {

struct BackendReport {
    std::array<uint8_t, 8> bytes;
    uint8_t type;   // bits 1-0 of byte 7
    uint8_t id;     // bits 7-2 of byte 7
    int32_t value;  // bytes 4-6, sign-extended from 24 bits
    std::chrono::steady_clock::time_point at;
};

class TestBackend {
  public:
    TestBackend(const std::string &ip, uint16_t port);  // throws boardsim::BoardError
    ~TestBackend();
    TestBackend(const TestBackend &) = delete;
    TestBackend &operator=(const TestBackend &) = delete;

    // Where commands go (the daemon's own address); the pause between two commands.
    void set_daemon(const std::string &ip, uint16_t port);
    void set_pace(std::chrono::milliseconds pace);

    // The greeting arrived, byte for byte, as the first datagram.
    bool wait_greeting(std::chrono::milliseconds timeout);
    // Every report so far (datagrams after the greeting), in arrival order.
    std::vector<BackendReport> reports() const;
    bool wait_reports(const std::function<bool(const std::vector<BackendReport> &)> &pred,
                      std::chrono::milliseconds timeout) const;
    // Protocol violations seen: a first datagram that is not the greeting, a report that is
    // not 8 bytes or whose bytes 0-3 are not zero, a datagram from another address.
    std::vector<std::string> problems() const;
    void clear();

    // Sends one command, waiting first until the pace has passed since the last one.
    void send_command(const std::array<uint8_t, 8> &bytes);
    // The same for a datagram of any length.
    void send_datagram(const std::vector<uint8_t> &bytes);

    // Decodes one report datagram as the backend reads it.
    static BackendReport decode(const std::array<uint8_t, 8> &bytes);

  private:
    void run();
    void take(const uint8_t *buf, ssize_t n, const sockaddr_in &from);

    boardsim::UdpSocket socket_;
    const int fd_;
    int stop_pipe_[2] = {-1, -1};
    sockaddr_in daemon_{};
    std::chrono::milliseconds pace_{300};
    std::chrono::steady_clock::time_point last_command_{};
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    bool greeted_ = false;
    bool first_seen_ = false;
    std::vector<BackendReport> reports_;
    std::vector<std::string> problems_;
    std::thread thread_;
};

}  // namespace sitesim
