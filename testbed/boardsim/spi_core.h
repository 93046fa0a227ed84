// The board's SPI master core on the register bus, with the devices behind its chip selects.
//
//   ECSPI_CTRL1 0x02000058  bit 16 loopback (MISO = MOSI, no device sees the transfer);
//                           reads add bit 28, transfer done
//   ECSPI_CTRL2 0x0200005C  bits 7-0 chip select, 26-20 bits to shift, 29 LSB first,
//                           30 clock phase 0, 31 clock phase 1
//   ECSPI_MISO0 0x02000060  written: bits 31-0 of the word to send; read: of the word received
//   ECSPI_MISO1 0x02000064  the same for bits 63-32; its write starts the transfer
//
// A transfer of n bytes sends the top n bytes of the send word, most significant first, and
// puts the n bytes received in the low end of the received word, the first one most
// significant. The done bit drops when a transfer starts and shows again after a settable
// number of reads of ECSPI_CTRL1 (at once by default, or never).
//
// Every transfer goes into a decoded log; a transfer whose control word breaks the rules of
// the device it reaches (or the core's own: one phase bit, whole bytes, no stray bits) also
// goes into the breach log. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "board_sim.h"

namespace boardsim {

inline constexpr uint32_t kRegSpiCtrl1 = 0x02000058;
inline constexpr uint32_t kRegSpiCtrl2 = 0x0200005C;
inline constexpr uint32_t kRegSpiMiso0 = 0x02000060;
inline constexpr uint32_t kRegSpiMiso1 = 0x02000064;
inline constexpr uint32_t kSpiDoneBit = 1u << 28;
inline constexpr uint32_t kSpiLoopbackBit = 1u << 16;
inline constexpr uint32_t kSpiNeverDone = UINT32_MAX;

// A device on one chip select.
class SpiDevice {
  public:
    virtual ~SpiDevice() = default;
    // One exchange: the bytes as the device sees them arrive, and those it answers (as many).
    virtual std::vector<uint8_t> exchange(const std::vector<uint8_t> &mosi) = 0;
    virtual unsigned clock_phase() const = 0;  // the phase the device needs; MSB first always
    virtual const char *name() const = 0;
};

struct SpiTransfer {
    uint8_t chip_select;
    uint32_t control;  // ECSPI_CTRL2 as the transfer found it
    unsigned bits;
    unsigned phase;  // 0 or 1 (bit 31 set)
    bool lsb_first;
    bool loopback;
    std::string device;  // the device reached; empty for loopback or a chip select without one
    std::vector<uint8_t> mosi;
    std::vector<uint8_t> miso;
};

struct SpiBreach {
    uint64_t transfer;  // the transfer's number, counting from 0 since the board started
    std::string rule;
};

class SpiCore {
  public:
    explicit SpiCore(RegisterBus &bus);
    SpiCore(const SpiCore &) = delete;
    SpiCore &operator=(const SpiCore &) = delete;

    void attach(uint8_t chip_select, SpiDevice &device);

    // Reads of ECSPI_CTRL1 that show the done bit clear after a transfer starts
    // (kSpiNeverDone: every one).
    void set_busy_polls(uint32_t polls);
    // Reads of ECSPI_CTRL1 since the last transfer started.
    uint32_t polls_since_start() const;

    // The last kAccessLogLimit transfers, oldest first, and every breach.
    std::vector<SpiTransfer> transfers() const { return log_.entries(); }
    uint64_t transfer_count() const;  // since the board started
    std::vector<SpiBreach> breaches() const;
    void clear_log();

  private:
    uint32_t read_ctrl1(uint32_t stored);
    void transfer(uint32_t miso1_written);
    std::vector<std::string> broken_rules(const SpiTransfer &t, const SpiDevice *device) const;

    RegisterBus &bus_;
    mutable std::mutex mu_;
    std::map<uint8_t, SpiDevice *> devices_;
    uint32_t busy_polls_ = 0;
    uint32_t busy_left_ = 0;
    uint32_t polls_ = 0;
    uint64_t received_ = 0;
    uint64_t count_ = 0;
    AccessLog<SpiTransfer> log_{kAccessLogLimit};
    std::vector<SpiBreach> breaches_;
};

}  // namespace boardsim
