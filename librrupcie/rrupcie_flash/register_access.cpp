// Board register access and FPGA reload through the device.
#include "rrupcie_check.h"
#include "rrupcie_flash.h"
#include "rrupcie_ioctl.h"

namespace {

// Turns register reads, register writes and the FPGA reload into one driver request each on an
// open descriptor, with no state kept between calls.
constexpr uint8_t kReloadAddress = 4;
constexpr uint32_t kReloadCommand = 0xF;

}  // namespace

extern "C" {

uint32_t rrupcie_readl(int fd, uint32_t addr) {
    rrupcie_ioctl_reg m = {};
    m.addr = addr;
    m.is_write = 0;
    RRUPCIE_REQUEST(fd, RRUPCIE_IOCTL_REG, &m);
    // The driver answers in the record that carried the address, so val means something only after
    // the request.
    return m.val;
}

void rrupcie_writel(int fd, uint32_t addr, uint32_t val) {
    rrupcie_ioctl_reg m = {};
    m.addr = addr;
    m.val = val;
    m.is_write = 1;
    RRUPCIE_REQUEST(fd, RRUPCIE_IOCTL_REG, &m);
}

void rrupcie_reload(int fd) {
    rrupcie_ioctl_icap m = {};
    m.addr = kReloadAddress;
    m.data = kReloadCommand;
    RRUPCIE_REQUEST(fd, RRUPCIE_IOCTL_ICAP, &m);
}

}  // extern "C"
