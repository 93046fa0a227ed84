// Modbus RTU contexts of the site daemon: libmodbus's context on a pseudo-terminal, and the
// link, handshake and tunnel that carry its bytes.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

#include "emu_modbus_rtu.h"
#include "handshake.h"
#include "rtu_transport.h"
#include "tunnel_bridge.h"

namespace emu {

namespace {

// Couples a libmodbus context to the board's UART tunnel through a record in a registry keyed by
// the context pointer. emu_modbus_new_rtu opens the pseudo-terminal and registers the record;
// emu_modbus_connect then opens the link, programs the UART and starts the bridge thread before
// libmodbus opens its side. From then on the bytes pass through pseudo-terminal, bridge and tunnel
// in both directions. Functions given an unregistered context find no record and return without
// touching it.
struct RtuTransport {
    std::string device;
    int baud = 0;
    PtyPair pty;
    LinkObject link;
    int handshake_fd = -1;
    std::unique_ptr<TunnelBridge> bridge;
    ~RtuTransport() {
        // The bridge's thread uses the pseudo-terminal's master and, through the tunnel, the link,
        // so it is joined before those members are destroyed.
        bridge.reset();
        if (handshake_fd >= 0) {
            close(handshake_fd);
        }
    }
};

std::mutex registry_mu;
std::map<modbus_t *, std::unique_ptr<RtuTransport>> registry;

LinkAddresses link_addresses{ECPRI_HOST_ADDR, ECPRI_BOARD_ADDR};

// The lock covers the lookup only. The returned pointer holds until emu_modbus_free removes the
// record, so no other call on the context may still be running then.
RtuTransport *transport_of(modbus_t *ctx) {
    std::lock_guard lock(registry_mu);
    const auto it = registry.find(ctx);
    return it == registry.end() ? nullptr : it->second.get();
}

std::chrono::milliseconds timeout_of(int (*get)(modbus_t *, uint32_t *, uint32_t *),
                                     modbus_t *ctx) {
    uint32_t sec = 0;
    uint32_t usec = 0;
    get(ctx, &sec, &usec);
    // 1 s and 500,000 us give 1500 ms; a remainder below 1 ms is dropped. The ull factor makes the
    // product 64-bit, so a large number of seconds does not wrap.
    return std::chrono::milliseconds(sec * 1000ull + usec / 1000);
}

// The radio application releases the Etherbone port once it has its echo; a release that
// comes a little late must not end the daemon, so the bind is tried again for a while.
bool bind_after_handshake(ecpri_driver_st &link) {
    constexpr int kTries = 50;
    for (int i = 1;; ++i) {
        if (bind_link(link)) {
            return true;
        }
        // Only a port still in use is worth waiting for; another error ends the loop at once. 50
        // tries with 49 pauses of 10 ms last about half a second, and errno stays set for the
        // caller's perror.
        if (errno != EADDRINUSE || i == kTries) {
            return false;
        }
        usleep(10000);
    }
}

// The Etherbone link: bound at once when the radio application runs and the port is free
// (after a 2 s pause), otherwise after its handshake.
void open_link(RtuTransport &t) {
    t.link = make_link(link_addresses);
    t.handshake_fd = open_handshake_socket();
    bool bound = false;
    // The bind is tried only when a process id was found. If it fails, bound stays false, so the
    // handshake runs and the bind is repeated after it.
    if (radio_application_pid() != 0 && bind_link(*t.link)) {
        bound = true;
        sleep(2);
    } else {
        wait_for_handshake(t.handshake_fd);
    }
    usleep(1000);
    puts("start EMU");
    fflush(stdout);
    if (!bound && !bind_after_handshake(*t.link)) {
        perror("bind failed");
        exit(1);
    }
}

}  // namespace

int attach_tunnel(modbus_t *ctx, std::unique_ptr<Tunnel> tunnel) {
    RtuTransport *t = transport_of(ctx);
    if (t == nullptr || tunnel == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const auto byte_timeout = timeout_of(modbus_get_byte_timeout, ctx);
    // The time the bridge goes on polling after the last byte moved: a response time-out of 500 ms
    // and a byte time-out of 500 ms give 1000 ms.
    const auto window = timeout_of(modbus_get_response_timeout, ctx) + byte_timeout;
    // The old thread is joined before a new one starts, so two bridges never read the same master.
    t->bridge.reset();
    t->bridge = std::make_unique<TunnelBridge>(t->pty.master(), std::move(tunnel),
                                               static_cast<uint16_t>(byte_timeout.count()), window);
    if (modbus_connect(ctx) != 0) {
        // Stopping the bridge makes system calls that may overwrite errno.
        const int err = errno;
        t->bridge.reset();
        errno = err;
        return -1;
    }
    return 0;
}

}  // namespace emu

extern "C" {

void emu_link_set_addresses(const char *host_addr, const char *board_addr) {
    emu::link_addresses = {host_addr, board_addr};
}

modbus_t *emu_modbus_new_rtu(const char *device, int baud, char parity, int data_bit,
                             int stop_bit) {
    if (device == nullptr || *device == '\0') {
        fprintf(stderr, "The device string is empty\n");
        errno = EINVAL;
        return nullptr;
    }
    if (baud == 0) {
        fprintf(stderr, "The baud rate value must not be zero\n");
        errno = EINVAL;
        return nullptr;
    }
    if (parity != 'N' && parity != 'E' && parity != 'O') {
        errno = EINVAL;
        return nullptr;
    }
    try {
        auto t = std::make_unique<emu::RtuTransport>();
        t->device = device;
        t->baud = baud;
        modbus_t *ctx =
            modbus_new_rtu(t->pty.slave_path().c_str(), baud, parity, data_bit, stop_bit);
        if (ctx == nullptr) {
            return nullptr;
        }
        std::lock_guard lock(emu::registry_mu);
        emu::registry[ctx] = std::move(t);
        return ctx;
    } catch (const std::system_error &e) {
        errno = e.code().value();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
    }
    return nullptr;
}

int emu_modbus_connect(modbus_t *ctx) {
    emu::RtuTransport *t = emu::transport_of(ctx);
    if (t == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The tunnel takes a 16-bit baud: 9600 fits, while 115200 would be cut to 49664.
    if (t->baud < 0 || t->baud > UINT16_MAX) {
        fprintf(stderr, "baud rate %d does not fit the UART tunnel\n", t->baud);
        errno = EINVAL;
        return -1;
    }
    try {
        emu::open_link(*t);
        auto tunnel = emu::make_uart_tunnel(t->link.get());
        if (tunnel == nullptr) {
            errno = ENOTSUP;
            return -1;
        }
        if (!tunnel->init(t->baud)) {
            fprintf(stderr, "the board does not answer on its Etherbone port\n");
            errno = ETIMEDOUT;
            return -1;
        }
        return emu::attach_tunnel(ctx, std::move(tunnel));
    } catch (const std::system_error &e) {
        errno = e.code().value();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
    }
    return -1;
}

// The bridge first stops handing bytes to the pseudo-terminal; only then does the flush of the
// slave side leave it empty until the request goes out.
int emu_modbus_flush(modbus_t *ctx) {
    emu::RtuTransport *t = emu::transport_of(ctx);
    if (t != nullptr && t->bridge != nullptr) {
        t->bridge->drop_received();
    }
    return modbus_flush(ctx);
}

void emu_modbus_close(modbus_t *ctx) {
    emu::RtuTransport *t = emu::transport_of(ctx);
    if (t == nullptr) {
        return;
    }
    modbus_close(ctx);
    t->bridge.reset();
}

void emu_modbus_free(modbus_t *ctx) {
    std::unique_ptr<emu::RtuTransport> t;
    {
        std::lock_guard lock(emu::registry_mu);
        const auto it = emu::registry.find(ctx);
        if (it == emu::registry.end()) {
            return;
        }
        // Removed under the lock but torn down after it, so that joining the bridge thread holds
        // up no other context's lookup. The record lives to the end of the function, which closes
        // the pseudo-terminal after libmodbus is done with it.
        t = std::move(it->second);
        emu::registry.erase(it);
    }
    modbus_close(ctx);
    t->bridge.reset();
    modbus_free(ctx);
}

// Null until a connect has made the link; the context keeps ownership, so the caller must not free
// it.
ecpri_driver_st *emu_modbus_link(modbus_t *ctx) {
    emu::RtuTransport *t = emu::transport_of(ctx);
    return t != nullptr ? t->link.get() : nullptr;
}

const char *emu_modbus_device(modbus_t *ctx) {
    emu::RtuTransport *t = emu::transport_of(ctx);
    return t != nullptr ? t->device.c_str() : nullptr;
}

}  // extern "C"
