// The tunnel bridge against a far end that never stops sending while nobody reads the
// pseudo-terminal (a line full of noise between transactions): once the pseudo-terminal is
// full, the bridge must still take a drop before the next request, and a stop.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "pty_pair.h"
#include "tunnel_bridge.h"

namespace {

using namespace std::chrono_literals;

class FloodingTunnel : public emu::Tunnel {
  public:
    bool init(int) override { return true; }
    int waiting() override { return 255; }
    int write(const uint8_t *, size_t len, uint16_t) override { return static_cast<int>(len); }
    int read(uint8_t *buf, size_t len, uint16_t) override {
        std::fill_n(buf, len, uint8_t{0xA5});
        return static_cast<int>(len);
    }
};

// Bytes the slave side holds for libmodbus.
int pending_on(int slave) {
    int n = 0;
    return ioctl(slave, FIONREAD, &n) == 0 ? n : -1;
}

// Runs `step` in a thread of its own; a step that does not end within the bound ends the
// test program, since the bridge it waits on cannot be stopped either.
template <typename F>
void bounded(const char *what, F step) {
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(10s) != std::future_status::ready) {
        fprintf(stderr, "%s did not end within 10 s\n", what);
        _exit(1);
    }
}

TEST(TunnelBridge, AFloodThatFillsThePseudoTerminalLeavesDropAndStopWorking) {
    emu::PtyPair pty;
    const int slave = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    auto bridge = std::make_unique<emu::TunnelBridge>(
        pty.master(), std::make_unique<FloodingTunnel>(), 100, 1000ms);
    // A request opens the bridge's receive window; the far end's flood keeps it open.
    const uint8_t request = 0x01;
    ASSERT_EQ(write(slave, &request, 1), 1);
    // Wait until the pseudo-terminal holds still: full, with the bridge waiting for room.
    int held = -1;
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(50ms);
        const int now = pending_on(slave);
        if (now > 0 && now == held) {
            break;
        }
        held = now;
    }
    ASSERT_GT(held, 0);
    bounded("the drop", [&] { bridge->drop_received(); });
    bounded("the stop", [&] { bridge.reset(); });
    close(slave);
}

}  // namespace
