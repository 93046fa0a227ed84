// Modbus TCP register server of the daemon's unit tests.
#include "register_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "eventually.h"

namespace site_test {

namespace {

// Serves holding registers over Modbus TCP from a thread of its own, to one client for the life of
// the object. That thread logs each request and then answers it from the map or with an exception,
// while the test sets registers, arranges failures and reads the log. One mutex guards all that
// both sides touch.
constexpr int kRegisters = 512;

}  // namespace

RegisterServer::RegisterServer(const std::string &ip, int port) {
    ctx_ = modbus_new_tcp(ip.c_str(), port);
    map_ = modbus_mapping_new(0, 0, kRegisters, 0);
    if (ctx_ == nullptr || map_ == nullptr) {
        throw std::runtime_error("register server: no context");
    }
    listen_fd_ = modbus_tcp_listen(ctx_, 1);
    if (listen_fd_ < 0) {
        throw std::runtime_error(std::string("register server: listen: ") + modbus_strerror(errno));
    }
    thread_ = std::thread([this] { run(); });
}

RegisterServer::~RegisterServer() {
    // Shutting the sockets down wakes the thread from a blocking accept or receive. It must have
    // been joined before the context and the map are freed, since it uses both.
    shutdown(listen_fd_, SHUT_RDWR);
    {
        std::lock_guard lock(mu_);
        if (client_fd_ >= 0) {
            shutdown(client_fd_, SHUT_RDWR);
        }
    }
    thread_.join();
    close(listen_fd_);
    modbus_close(ctx_);
    modbus_free(ctx_);
    modbus_mapping_free(map_);
}

void RegisterServer::run() {
    // libmodbus takes a pointer to the socket, so it gets a copy and the member read by the
    // destructor stays as it is.
    int fd = listen_fd_;
    if (modbus_tcp_accept(ctx_, &fd) < 0) {
        return;
    }
    {
        std::lock_guard lock(mu_);
        client_fd_ = modbus_get_socket(ctx_);
    }
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        // The lock is not held here, or the test could not reach the registers while the client is
        // idle.
        const int n = modbus_receive(ctx_, query);
        if (n < 0) {
            return;
        }
        if (n == 0) {
            continue;
        }
        const int off = modbus_get_header_length(ctx_);
        // After the header come the function code, then address and value with the high byte
        // first: 0x01 0x2C is 300.
        Request req{query[off], query[off + 1] << 8 | query[off + 2],
                    static_cast<uint16_t>(query[off + 3] << 8 | query[off + 4])};
        // Held until the reply is out, and the request is logged before it. Once the client has
        // its answer, the log already shows the request.
        std::lock_guard lock(mu_);
        log_.push_back(req);
        bool failing = failing_.count(req.address) != 0;
        for (auto &[reg, count] : fail_counts_) {
            if (reg == req.address && count > 0) {
                --count;
                failing = true;
            }
        }
        if (failing) {
            modbus_reply_exception(ctx_, query, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
        } else {
            modbus_reply(ctx_, query, n, map_);
        }
    }
}

void RegisterServer::set(int reg, uint16_t value) {
    std::lock_guard lock(mu_);
    // The index is not checked, so reg must lie between 0 and 511.
    map_->tab_registers[reg] = value;
}

uint16_t RegisterServer::get(int reg) const {
    std::lock_guard lock(mu_);
    return map_->tab_registers[reg];
}

void RegisterServer::fail(int reg, bool on) {
    std::lock_guard lock(mu_);
    if (on) {
        failing_.insert(reg);
    } else {
        failing_.erase(reg);
    }
}

void RegisterServer::fail_times(int reg, int count) {
    std::lock_guard lock(mu_);
    fail_counts_.push_back({reg, count});
}

std::vector<Request> RegisterServer::log() const {
    std::lock_guard lock(mu_);
    return log_;
}

void RegisterServer::clear_log() {
    std::lock_guard lock(mu_);
    log_.clear();
}

bool RegisterServer::wait_log(const std::function<bool(const std::vector<Request> &)> &pred,
                              std::chrono::milliseconds timeout) const {
    // The predicate works on a copy of the log and runs without the lock.
    return ecpri_test::eventually([&] { return pred(log()); }, timeout);
}

// Writes answered with an exception are included, because logging comes before the decision to
// fail.
std::vector<std::pair<int, uint16_t>> RegisterServer::writes() const {
    std::vector<std::pair<int, uint16_t>> out;
    for (const Request &r : log()) {
        if (r.function == MODBUS_FC_WRITE_SINGLE_REGISTER) {
            out.push_back({r.address, r.value});
        }
    }
    return out;
}

std::vector<int> RegisterServer::reads() const {
    std::vector<int> out;
    for (const Request &r : log()) {
        if (r.function == MODBUS_FC_READ_HOLDING_REGISTERS) {
            out.push_back(r.address);
        }
    }
    return out;
}

}  // namespace site_test
