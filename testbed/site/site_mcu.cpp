// The site microcontroller model: libmodbus's RTU server on a pseudo-terminal, the register
// map and RET behaviour of the site controller, and the reply fault layer.
#include "site_mcu.h"

#include <errno.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "pty_pair.h"
#include "uart_core.h"

namespace sitesim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kRead = 0x03;
constexpr uint8_t kWrite = 0x06;

// Modbus sends 16-bit fields high byte first: 0x01, 0x2C gives 300.
uint16_t be16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The reply's length once its first two bytes are known: unit, function, then by function.
size_t reply_length(const std::vector<uint8_t> &reply, uint16_t count) {
    // An exception reply sets the top bit of the function code and has a fixed size: unit,
    // function, exception code and two CRC bytes.
    if ((reply[1] & 0x80) != 0) {
        return 5;
    }
    switch (reply[1]) {
        case 0x01:
        case 0x02:
            // Bits travel eight to a byte, rounded up: 10 bits take 2 bytes, so the reply is 7
            // long.
            return 5 + (count + 7) / 8;
        case 0x03:
        case 0x04:
            return 5 + 2u * count;
        default:
            // A single-register write is echoed: unit, function, two bytes each of address and
            // value, and the CRC.
            return 8;
    }
}

// Recomputes the CRC over all but the last two bytes and overwrites those, low byte first as RTU
// requires. 01 03 00 00 00 01 has CRC 0x0A84, so the frame ends in 84 0A. The frame must already
// have room for the CRC.
void put_crc(std::vector<uint8_t> &frame) {
    const uint16_t crc = SiteMcu::crc16(frame.data(), frame.size() - 2);
    frame[frame.size() - 2] = static_cast<uint8_t>(crc);
    frame[frame.size() - 1] = static_cast<uint8_t>(crc >> 8);
}

}  // namespace

// Works bit by bit from the low end, with 0xA001 as the bit-reversed polynomial. Empty input
// returns the start value 0xFFFF.
uint16_t SiteMcu::crc16(const uint8_t *data, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) {
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                                 : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

// Holds the libmodbus context, the register map and two threads: serve() answers requests, act()
// carries out delayed RET commands. handle() takes mu, log_mu and sink_mu one after another, never
// nested; keep it so, or a lock order has to be agreed for all callers.
struct SiteMcu::Server {
    explicit Server(McuConfig c) : config(c) {
        ctx = modbus_new_rtu(pty.slave_path().c_str(), 9600, 'N', 8, 1);
        map = modbus_mapping_new(0, 0, kRegisterCount, 0);
        if (ctx == nullptr || map == nullptr || modbus_set_slave(ctx, config.unit) != 0 ||
            modbus_connect(ctx) != 0) {
            // The destructor does not run when a constructor throws, so whatever was created has
            // to be freed here.
            release();
            throw std::runtime_error("site microcontroller: libmodbus server set-up failed");
        }
        // Makes modbus_receive() give up after 50 ms without a request, so that serve() gets to
        // look at stop.
        modbus_set_indication_timeout(ctx, 0, 50000);
        map->tab_registers[kRegFirmware] = config.firmware;
        // The threads start last because they use ctx, map and the locks at once.
        server = std::thread([this] { serve(); });
        actions = std::thread([this] { act(); });
    }
    ~Server() {
        stop = true;
        {
            // act() tests stop while it holds mu. Taking mu before notifying means that it is
            // either already waiting or will still see stop, so the wake-up cannot fall between
            // its test and its wait.
            std::lock_guard lock(mu);
            due.notify_all();
        }
        // Both threads use the map, and serve() the context too, so they must have ended before
        // release() frees them.
        server.join();
        actions.join();
        release();
    }
    void release() {
        if (ctx != nullptr) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
        if (map != nullptr) {
            modbus_mapping_free(map);
        }
    }

    void serve();
    void act();
    void handle(const uint8_t *query, int len);
    std::vector<uint8_t> take_reply(uint16_t count);
    std::optional<McuFault> take_fault(McuFaultKind kind, uint16_t addr);
    void apply_frame_faults(std::vector<uint8_t> &reply, uint16_t addr);
    uint16_t read_value(uint16_t addr);            // under mu
    void on_write(uint16_t addr, uint16_t value);  // under mu
    void carry_out(uint16_t command, uint16_t n);  // under mu
    void deliver(const std::vector<uint8_t> &bytes);

    McuConfig config;
    emu::PtyPair pty;
    modbus_t *ctx = nullptr;
    modbus_mapping_t *map = nullptr;
    std::atomic<bool> stop{false};

    mutable std::mutex mu;  // the map, the RETs, the scripts, the faults, the actions
    std::array<RetState, kRets> rets{};
    std::map<uint16_t, std::deque<uint16_t>> scripts;
    std::map<McuFaultKind, McuFault> faults;
    struct Action {
        Clock::time_point at;
        uint16_t command;
        uint16_t ret;
    };
    std::deque<Action> pending;
    std::condition_variable due;

    mutable std::mutex log_mu;
    mutable std::condition_variable logged;
    std::vector<McuRequest> log;

    // Held while the sink runs, so detach() waits for a delivery in progress. A sink must
    // therefore not call set_sink() or detach() itself.
    std::mutex sink_mu;
    std::function<void(const std::vector<uint8_t> &)> sink;
    boardsim::UartCore *uart = nullptr;

    std::thread server;
    std::thread actions;
};

void SiteMcu::Server::serve() {
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop) {
        const int rc = modbus_receive(ctx, query);
        // A timeout or a bad frame returns -1 and a request for another unit 0; neither is handled
        // or logged.
        if (rc > 0) {
            handle(query, rc);
        }
    }
}

// Uses up one count of the fault and returns a copy, since the entry may be erased. The caller
// holds mu. The address is compared with the request's first register only: a fault on 105 does
// not fire for a read of 100 to 109.
std::optional<McuFault> SiteMcu::Server::take_fault(McuFaultKind kind, uint16_t addr) {
    const auto it = faults.find(kind);
    if (it == faults.end() || (it->second.reg >= 0 && it->second.reg != addr)) {
        return std::nullopt;
    }
    McuFault f = it->second;
    if (--it->second.count == 0) {
        faults.erase(it);
    }
    return f;
}

// With the script {5, 7}, successive reads give 5, 7, 7. The value is also stored in the map,
// because modbus_reply() builds its answer from there. Without a script the map's value stands.
uint16_t SiteMcu::Server::read_value(uint16_t addr) {
    const auto it = scripts.find(addr);
    if (it != scripts.end() && !it->second.empty()) {
        const uint16_t v = it->second.front();
        if (it->second.size() > 1) {
            it->second.pop_front();
        }
        map->tab_registers[addr] = v;
    }
    return map->tab_registers[addr];
}

void SiteMcu::Server::on_write(uint16_t addr, uint16_t value) {
    if (addr == kRegRetCommand) {
        // The RET number is copied now, so a later write to register 31 does not redirect a
        // command that is still waiting.
        pending.push_back(
            {Clock::now() + config.ret_delay, value, map->tab_registers[kRegRetNumber]});
        due.notify_all();
    } else if (addr == kRegRetUidStore && value == 1) {
        const uint16_t n = map->tab_registers[kRegRetNumber];
        // RET numbers start at 1 and index the array at n - 1; any other number leaves the store
        // request without effect.
        if (n >= 1 && n <= kRets) {
            for (int i = 0; i < kUidBytes; ++i) {
                rets[n - 1].uid[i] = static_cast<uint8_t>(map->tab_registers[kRegRetUid + i]);
            }
        }
    }
}

void SiteMcu::Server::carry_out(uint16_t command, uint16_t n) {
    // The range is tested first, so rets is never indexed with a bad number.
    if (n < 1 || n > kRets || !rets[n - 1].present) {
        map->tab_registers[kRegNotResponding] = 1;
        // Clears the six flags, so the host does not take those of the RET checked before for this
        // one's.
        if (command == 4) {
            for (int i = 0; i < 6; ++i) {
                map->tab_registers[kRegRetAlarm + i] = 0;
            }
        }
        return;
    }
    RetState &r = rets[n - 1];
    switch (command) {
        case 1:
            r.calibrated = true;
            break;
        case 2:
            r.tilt = map->tab_registers[kRegRetTiltSet];
            // The tilt of RET 3 goes to register 33 + 3 - 1 = 35.
            map->tab_registers[kRegRetTilt + n - 1] = r.tilt;
            break;
        case 3:
            map->tab_registers[kRegRetTilt + n - 1] = r.tilt;
            break;
        case 4:
            for (int i = 0; i < 6; ++i) {
                map->tab_registers[kRegRetAlarm + i] = r.alarms[i];
            }
            break;
        default:
            break;
    }
}

// Holds mu except while waiting, so carry_out() runs with the map locked. Each wake-up goes back
// to the top and tests stop and the queue again.
void SiteMcu::Server::act() {
    std::unique_lock lock(mu);
    while (!stop) {
        if (pending.empty()) {
            due.wait(lock);
            continue;
        }
        // Actions run in the order written. One queued later with a shorter delay still waits
        // behind the front one.
        const Action next = pending.front();
        if (Clock::now() < next.at) {
            due.wait_until(lock, next.at);
            continue;
        }
        pending.pop_front();
        carry_out(next.command, next.ret);
    }
}

// Reads what libmodbus wrote: the whole frame, as far as it comes within 100 ms.
std::vector<uint8_t> SiteMcu::Server::take_reply(uint16_t count) {
    std::vector<uint8_t> reply;
    const auto deadline = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < deadline) {
        // reply_length() looks at the function code, so two bytes must be there first.
        if (reply.size() >= 2 && reply.size() >= reply_length(reply, count)) {
            break;
        }
        pollfd p{pty.master(), POLLIN, 0};
        if (poll(&p, 1, 5) <= 0) {
            continue;
        }
        uint8_t buf[MODBUS_RTU_MAX_ADU_LENGTH];
        const ssize_t n = ::read(pty.master(), buf, sizeof(buf));
        if (n > 0) {
            reply.insert(reply.end(), buf, buf + n);
        }
    }
    // When the deadline passes, this is whatever has come so far, possibly nothing.
    return reply;
}

// The order matters: changing the unit recomputes the CRC and would undo a swap made earlier, and
// junk comes after the cut so that the cut counts reply bytes only.
void SiteMcu::Server::apply_frame_faults(std::vector<uint8_t> &reply, uint16_t addr) {
    // An unanswered request has an empty reply and stops here, so it uses up no count of the frame
    // faults below.
    if (reply.size() < 4) {
        return;
    }
    if (const auto f = take_fault(McuFaultKind::OtherUnit, addr)) {
        reply[0] = static_cast<uint8_t>(f->param != 0 ? f->param : 2);
        put_crc(reply);
    }
    if (take_fault(McuFaultKind::BadCrc, addr)) {
        std::swap(reply[reply.size() - 2], reply[reply.size() - 1]);
    }
    if (const auto f = take_fault(McuFaultKind::PartialStall, addr)) {
        // The smaller size wins, so a large param never pads the reply: 8 bytes with param 0
        // become 3, with param 20 they stay 8.
        reply.resize(std::min<size_t>(reply.size(), f->param != 0 ? f->param : 3));
    }
    if (const auto f = take_fault(McuFaultKind::Junk, addr)) {
        static const uint8_t kJunk[] = {0x5A, 0xA5, 0xFF, 0x00, 0x3C, 0xC3};
        std::vector<uint8_t> junk;
        for (uint32_t i = 0; i < (f->param != 0 ? f->param : 3); ++i) {
            junk.push_back(kJunk[i % sizeof(kJunk)]);
        }
        reply.insert(reply.begin(), junk.begin(), junk.end());
    }
}

void SiteMcu::Server::handle(const uint8_t *query, int len) {
    // The address and value fields reach up to query[5].
    if (len < 6) {
        return;
    }
    McuRequest r{Clock::now(), query[0], query[1], be16(query + 2), be16(query + 4), true};
    const uint16_t count = r.function == kRead ? r.value : 1;
    std::vector<uint8_t> reply;
    {
        // Kept until the reply has been read back, so no other thread can change the map between
        // loading the scripted values and encoding them. Calls such as reg() may wait for that
        // long.
        std::lock_guard lock(mu);
        if (take_fault(McuFaultKind::NoAnswer, r.addr)) {
            r.answered = false;
        } else if (const auto f = take_fault(McuFaultKind::Exception, r.addr)) {
            modbus_reply_exception(ctx, query, f->param != 0 ? f->param : 2);
            reply = take_reply(count);
        } else {
            if (r.function == kRead) {
                // The counter is wider than 16 bits, so a read near address 65535 cannot wrap
                // round to register 0; the second test keeps it inside the map.
                for (uint32_t a = r.addr; a < r.addr + count && a < kRegisterCount; ++a) {
                    read_value(static_cast<uint16_t>(a));
                }
            }
            // For a write this also stores the value in the map, so it must come before
            // on_write().
            modbus_reply(ctx, query, len, map);
            reply = take_reply(count);
            if (r.function == kWrite && r.addr < kRegisterCount) {
                on_write(r.addr, r.value);
            }
        }
        apply_frame_faults(reply, r.addr);
    }
    {
        // The request is logged before its reply is delivered, so a host that has the reply will
        // find the request in the log. Unanswered requests are logged as well.
        std::lock_guard lock(log_mu);
        log.push_back(r);
        logged.notify_all();
    }
    // Delivered without mu, so the sink may call reg() or set_register().
    if (!reply.empty()) {
        deliver(reply);
    }
}

void SiteMcu::Server::deliver(const std::vector<uint8_t> &bytes) {
    std::lock_guard lock(sink_mu);
    if (sink) {
        sink(bytes);
    }
}

SiteMcu::SiteMcu(McuConfig config) : server_(std::make_unique<Server>(config)) {}

SiteMcu::~SiteMcu() {
    // The UART's callback goes through server_, so it is disconnected before the server is
    // destroyed.
    detach();
    server_.reset();
}

void SiteMcu::attach(boardsim::UartCore &uart) {
    uart.connect([this](uint8_t b) { feed(&b, 1); });
    std::lock_guard lock(server_->sink_mu);
    server_->uart = &uart;
    server_->sink = [&uart](const std::vector<uint8_t> &bytes) { uart.from_peer(bytes); };
}

// The pointer is taken out under the lock, but connect() is called after it is released. A second
// call finds no UART and leaves it alone.
void SiteMcu::detach() {
    boardsim::UartCore *uart = nullptr;
    {
        std::lock_guard lock(server_->sink_mu);
        uart = server_->uart;
        server_->uart = nullptr;
        server_->sink = nullptr;
    }
    if (uart != nullptr) {
        uart->connect({});
    }
}

void SiteMcu::feed(const uint8_t *data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(server_->pty.master(), data, n);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        }
    }
}

void SiteMcu::set_sink(std::function<void(const std::vector<uint8_t> &)> sink) {
    std::lock_guard lock(server_->sink_mu);
    server_->sink = std::move(sink);
}

void SiteMcu::set_register(uint16_t addr, uint16_t value) {
    std::lock_guard lock(server_->mu);
    // Addresses wrap, so 513 means register 1. This does not go through on_write(): setting
    // register 30 here starts no RET command.
    server_->map->tab_registers[addr % kRegisterCount] = value;
}

uint16_t SiteMcu::reg(uint16_t addr) const {
    std::lock_guard lock(server_->mu);
    return server_->map->tab_registers[addr % kRegisterCount];
}

void SiteMcu::script_sensor(uint16_t port, std::vector<uint16_t> values) {
    std::lock_guard lock(server_->mu);
    // Replaces an earlier script for the port, including values not yet read. With an empty list,
    // reads fall back to the map.
    server_->scripts[port] = std::deque<uint16_t>(values.begin(), values.end());
}

RetState SiteMcu::ret(int n) const {
    std::lock_guard lock(server_->mu);
    // A number outside 1 to 5 makes at() throw std::out_of_range; 0 becomes a huge index through
    // the cast.
    return server_->rets.at(static_cast<size_t>(n - 1));
}

void SiteMcu::set_ret(int n, const RetState &state) {
    std::lock_guard lock(server_->mu);
    server_->rets.at(static_cast<size_t>(n - 1)) = state;
    // The host sees the new tilt at once, without a get tilt command.
    server_->map->tab_registers[kRegRetTilt + n - 1] = state.tilt;
}

void SiteMcu::set_ret_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(server_->mu);
    // Commands already queued keep the time they were given.
    server_->config.ret_delay = delay;
}

void SiteMcu::set_firmware(uint16_t version) {
    set_register(kRegFirmware, version);
}

void SiteMcu::set_fault(McuFault fault) {
    std::lock_guard lock(server_->mu);
    server_->faults[fault.kind] = fault;
}

void SiteMcu::clear_faults() {
    std::lock_guard lock(server_->mu);
    server_->faults.clear();
}

std::vector<McuRequest> SiteMcu::requests() const {
    std::lock_guard lock(server_->log_mu);
    return server_->log;
}

void SiteMcu::clear_log() {
    std::lock_guard lock(server_->log_mu);
    server_->log.clear();
}

bool SiteMcu::wait_requests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(server_->log_mu);
    // Counts the entries now in the log, so clear_log() starts the count again. Returns false on
    // timeout.
    return server_->logged.wait_for(lock, timeout, [&] { return server_->log.size() >= n; });
}

}  // namespace sitesim
