// The board's UART tunnel as the Modbus context's byte pipe.
#include "tunnel.h"

#include "ecuart.h"

namespace emu {

namespace {

// Translates the bridge's Tunnel calls into ecuart_* calls on one link. The bridge asks waiting()
// first and reads only when bytes are announced; a failed status call becomes -1, on which the
// bridge skips the read.
class UartTunnel : public Tunnel {
  public:
    explicit UartTunnel(ecpri_driver_st *link) : link_(link) {}

    bool init(int baud) override {
        struct ecuart_init settings {};
        settings.flags = 0;
        // The cast keeps 16 bits; emu_modbus_connect refuses bauds outside 0 to 65535 before
        // calling this.
        settings.baud = static_cast<uint16_t>(baud);
        return ecuart_init(link_, settings) == 0;
    }
    int waiting() override {
        struct ecuart_status status {};
        if (ecuart_status(link_, &status) != 0) {
            return -1;
        }
        return static_cast<int>(status.rdbuf_full);
    }
    int write(const uint8_t *buf, size_t len, uint16_t timeout_ms) override {
        return ecuart_write(link_, buf, static_cast<uint32_t>(len), timeout_ms);
    }
    int read(uint8_t *buf, size_t len, uint16_t timeout_ms) override {
        return ecuart_read(link_, buf, static_cast<uint32_t>(len), timeout_ms);
    }

  private:
    // Borrowed, so the link must outlive the tunnel.
    ecpri_driver_st *link_;
};

}  // namespace

std::unique_ptr<Tunnel> make_uart_tunnel(ecpri_driver_st *link) {
    return std::make_unique<UartTunnel>(link);
}

}  // namespace emu
