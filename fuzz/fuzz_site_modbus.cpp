// Fuzz target of the site daemon's Modbus RTU path: replies of any shape come out of the tunnel
// in chunks of any size, late, repeated, or with the tunnel failing in between, and the bridge
// carries them through the pseudo-terminal into libmodbus's master while the daemon reads and
// writes holding registers. Every transaction must end within libmodbus's time-outs, succeed
// only on a proper reply, and the context must close afterwards.
//
// Input: up to three transactions, each: an operation byte (bit 0: write one register, else
// read one), the register (2 bytes), the value written (2), a chunk count (low two bits), then
// the chunks the tunnel delivers after the request: a control byte (bit 0: the tunnel
// announces more bytes than it has; bit 1: one read fails first; bit 2: one status read fails
// first; bits 7-3: the chunk is delivered 1 + 4 x that many times), one byte of length and the
// chunk's bytes. Chunks not taken stay in the tunnel for the next transaction.
#include <errno.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "emu_modbus_ops.h"
#include "emu_modbus_rtu.h"
#include "rtu_transport.h"
#include "support/fuzz_check.h"
#include "support/input_reader.h"

namespace {

using fuzz::check;

constexpr int kTransactions = 3;
constexpr uint32_t kResponseTimeoutUs = 5000;
constexpr uint32_t kByteTimeoutUs = 2000;

struct Chunk {
    std::vector<uint8_t> bytes;
    bool overstated = false;
    bool read_fails = false;
    bool status_fails = false;
};

// The tunnel as a far end of any behaviour: after each request it delivers the chunks that
// the transaction's script holds.
class ScriptedTunnel : public emu::Tunnel {
  public:
    // The chunks to deliver after the next request.
    void arm(std::vector<Chunk> script) {
        std::lock_guard lock(mu_);
        armed_ = std::move(script);
    }

    bool init(int) override { return true; }

    int waiting() override {
        std::lock_guard lock(mu_);
        Chunk *c = head(&Chunk::status_fails);
        return c == nullptr ? fault_or_nothing_
                            : static_cast<int>(c->bytes.size()) + (c->overstated ? 100 : 0);
    }

    int write(const uint8_t *, size_t len, uint16_t) override {
        std::lock_guard lock(mu_);
        for (Chunk &c : armed_) {
            queue_.push_back(std::move(c));
        }
        armed_.clear();
        return static_cast<int>(len);
    }

    int read(uint8_t *buf, size_t len, uint16_t) override {
        std::lock_guard lock(mu_);
        Chunk *c = head(&Chunk::read_fails);
        if (c == nullptr) {
            return fault_or_nothing_;
        }
        const size_t n = std::min(len, c->bytes.size());
        std::copy_n(c->bytes.begin(), n, buf);
        c->bytes.erase(c->bytes.begin(), c->bytes.begin() + static_cast<long>(n));
        if (c->bytes.empty()) {
            queue_.pop_front();
        }
        return static_cast<int>(n);
    }

  private:
    // The chunk to deliver, or none with fault_or_nothing_ telling why: -1 when the chunk
    // holds this kind of fault (taken once), 0 when there is nothing to deliver.
    Chunk *head(bool Chunk::*fault) {
        fault_or_nothing_ = 0;
        if (queue_.empty()) {
            return nullptr;
        }
        Chunk &c = queue_.front();
        if (c.*fault) {
            c.*fault = false;
            fault_or_nothing_ = -1;
            return nullptr;
        }
        return &c;
    }

    std::mutex mu_;
    int fault_or_nothing_ = 0;
    std::vector<Chunk> armed_;
    std::deque<Chunk> queue_;
};

struct Transaction {
    bool write;
    uint16_t reg;
    uint16_t value;
    std::vector<Chunk> script;
};

Transaction transaction_from(fuzz::InputReader &in, std::vector<uint8_t> &delivered) {
    Transaction t;
    t.write = in.u8() & 1;
    t.reg = in.u16();
    t.value = in.u16();
    const int chunks = in.u8() & 3;
    for (int k = 0; k < chunks; ++k) {
        const uint8_t control = in.u8();
        const fuzz::Bytes b = in.datagram();
        Chunk c;
        c.overstated = control & 1;
        c.read_fails = control & 2;
        c.status_fails = control & 4;
        const int times = 1 + 4 * (control >> 3);
        for (int i = 0; i < times; ++i) {
            c.bytes.insert(c.bytes.end(), b.data, b.data + b.size);
        }
        delivered.insert(delivered.end(), c.bytes.begin(), c.bytes.end());
        if (!c.bytes.empty()) {
            t.script.push_back(std::move(c));
        }
    }
    return t;
}

uint16_t crc16(const uint8_t *p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) {
            crc = (crc & 1) ? static_cast<uint16_t>(crc >> 1 ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

// A frame of unit 1 with this function and body, its CRC right, somewhere in what the tunnel
// delivered: the only thing a transaction may succeed on.
bool delivered_frame(const std::vector<uint8_t> &d, uint8_t function, size_t body,
                     const uint8_t *want, size_t want_len) {
    const size_t len = 2 + body + 2;
    for (size_t i = 0; i + len <= d.size(); ++i) {
        const uint8_t *f = d.data() + i;
        if (f[0] != 1 || f[1] != function || !std::equal(want, want + want_len, f + 2)) {
            continue;
        }
        const uint16_t crc = crc16(f, len - 2);
        if (f[len - 2] == (crc & 0xFF) && f[len - 1] == crc >> 8) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::InputReader in(data, size);
    modbus_t *ctx = emu_modbus_new_rtu("/dev/ttyUSB0", 9600, 'N', 8, 1);
    check(ctx != nullptr);
    check(modbus_set_slave(ctx, 1) == 0);
    modbus_set_response_timeout(ctx, 0, kResponseTimeoutUs);
    modbus_set_byte_timeout(ctx, 0, kByteTimeoutUs);
    auto owned = std::make_unique<ScriptedTunnel>();
    ScriptedTunnel *tunnel = owned.get();
    check(emu::attach_tunnel(ctx, std::move(owned)) == 0);

    std::vector<uint8_t> delivered;
    for (int k = 0; k < kTransactions && !in.empty(); ++k) {
        Transaction t = transaction_from(in, delivered);
        tunnel->arm(std::move(t.script));
        if (t.write) {
            const int rc = emu_write_register(ctx, t.reg, t.value);
            check(rc == 1 || rc == -1);
            check(rc == -1 || delivered_frame(delivered, 0x06, 4, nullptr, 0));
        } else {
            uint16_t value = 0;
            const int rc = emu_read_register(ctx, t.reg, &value);
            check(rc == 1 || rc == -1);
            const uint8_t want[] = {2, static_cast<uint8_t>(value >> 8),
                                    static_cast<uint8_t>(value)};
            check(rc == -1 || delivered_frame(delivered, 0x03, 3, want, sizeof(want)));
        }
    }
    emu_modbus_free(ctx);
    return 0;
}
