// A Modbus TCP server on loopback standing in for the site controller's register map in the
// daemon's unit tests: registers set by the test, a log of every request, and registers that
// answer with an exception. The daemon's behaviour over the real RTU link is tested end to end
// against the simulated board.
#pragma once

#include <modbus/modbus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace site_test {

struct Request {
    int function;  // 0x03 read, 0x06 write
    int address;
    uint16_t value;  // written value (0x06) or count (0x03)
};

class RegisterServer {
  public:
    RegisterServer(const std::string &ip, int port);  // throws std::runtime_error
    ~RegisterServer();
    RegisterServer(const RegisterServer &) = delete;
    RegisterServer &operator=(const RegisterServer &) = delete;

    void set(int reg, uint16_t value);
    uint16_t get(int reg) const;
    // Requests for `reg` (read or write) answer exception 04 (server device failure).
    void fail(int reg, bool on = true);
    // Fails the next `count` requests for `reg`, then answers normally.
    void fail_times(int reg, int count);

    std::vector<Request> log() const;
    void clear_log();
    bool wait_log(const std::function<bool(const std::vector<Request> &)> &pred,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

    // Writes only, in order, as (address, value).
    std::vector<std::pair<int, uint16_t>> writes() const;
    // Addresses read, in order.
    std::vector<int> reads() const;

  private:
    void run();

    modbus_t *ctx_ = nullptr;
    modbus_mapping_t *map_ = nullptr;
    int listen_fd_ = -1;
    int client_fd_ = -1;
    mutable std::mutex mu_;
    std::set<int> failing_;
    std::vector<std::pair<int, int>> fail_counts_;
    std::vector<Request> log_;
    std::thread thread_;
};

}  // namespace site_test
