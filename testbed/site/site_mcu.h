// The site microcontroller: a Modbus RTU server (unit 1 by default) built on libmodbus's
// server side, on a pseudo-terminal of its own, with the register map the daemon uses:
//   sensor ports          scripted raw values (each read takes the next, the last repeats)
//   output ports          written values are kept and logged
//   30 MB_RET_COMMAND     1 calibrate, 2 set tilt, 3 get tilt, 4 alarm check: latched with the
//                         RET number of register 31 and carried out after the RET delay
//   31 MB_RET_NUMBER      32 MB_RET_TILT_SET (read when a set tilt is carried out)
//   33-37 MB_RET_TILT     tilt of RET n at 32 + n
//   39 MB_RET_UID_STORE   1 copies registers 40-58 (one byte each) into the RET of register 31
//   66 MB_AVERAGE         68 MB_FIRMWARE_VERSION   77 MB_RADIO_ON   78 MB_RADIO_ALARM
//   70-75 MB_RET_ALARM    the six alarm flags of the RET last checked
//   76 MB_RET_NOT_RESPONDING  1 when a command named an absent RET; the daemon writes 0
// Registers 0 to 511 exist; libmodbus answers exception 02 beyond them.
//
// Far side: attach() to the simulated board's UART, or feed() the host's bytes and take the
// replies through the sink. Replies pass a fault layer (no answer, partial reply and a stall,
// swapped CRC, another unit, exceptions for a chosen register, junk before the reply).
// Thread-safe; the model runs two threads of its own (the server and the RET actions).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace boardsim {
class UartCore;
}

namespace sitesim {

inline constexpr uint16_t kRegRetCommand = 30;
inline constexpr uint16_t kRegRetNumber = 31;
inline constexpr uint16_t kRegRetTiltSet = 32;
inline constexpr uint16_t kRegRetTilt = 33;  // + n - 1
inline constexpr uint16_t kRegRetUidStore = 39;
inline constexpr uint16_t kRegRetUid = 40;  // 19 registers
inline constexpr uint16_t kRegAverage = 66;
inline constexpr uint16_t kRegFirmware = 68;
inline constexpr uint16_t kRegRetAlarm = 70;  // 6 registers
inline constexpr uint16_t kRegNotResponding = 76;
inline constexpr uint16_t kRegRadioOn = 77;
inline constexpr uint16_t kRegRadioAlarm = 78;
inline constexpr int kRets = 5;
inline constexpr int kUidBytes = 19;
inline constexpr int kRegisterCount = 512;

struct McuConfig {
    int unit = 1;
    uint16_t firmware = 1;                     // profile 1 expects 1, profile 2 141 ("1.4.1")
    std::chrono::milliseconds ret_delay{100};  // after the command write; the daemon waits 200 ms
};

struct RetState {
    bool present = true;  // an absent RET sets register 76 when a command names it
    uint16_t tilt = 0;
    std::array<uint16_t, 6> alarms{};
    std::array<uint8_t, kUidBytes> uid{};
    bool calibrated = false;
};

struct McuRequest {
    std::chrono::steady_clock::time_point at;
    uint8_t unit;
    uint8_t function;  // 0x03 read, 0x06 write, others as received
    uint16_t addr;
    uint16_t value;  // count of a read, value of a write
    bool answered;   // a reply (or an exception) went out
};

enum class McuFaultKind : uint8_t {
    NoAnswer,      // the request gets no reply
    PartialStall,  // only the first `param` bytes of the reply [3] go out, the rest never
    BadCrc,        // the reply's two CRC bytes are swapped
    OtherUnit,     // the reply comes from unit `param` [2], with a CRC that fits
    Exception,     // an exception reply with code `param` [2] (01, 02, 04, ...)
    Junk,          // `param` junk bytes [3] go out before the reply
};

struct McuFault {
    McuFaultKind kind;
    uint32_t param = 0;
    int reg = -1;                 // only requests for this register; -1: every request
    uint32_t count = UINT32_MAX;  // requests to change; the fault then switches itself off
};

class SiteMcu {
  public:
    explicit SiteMcu(McuConfig config = {});
    ~SiteMcu();
    SiteMcu(const SiteMcu &) = delete;
    SiteMcu &operator=(const SiteMcu &) = delete;

    // Far side on the simulated board's UART: the line's bytes come in, replies go out. The
    // UART must outlive the attachment (detach() or the model's end).
    void attach(boardsim::UartCore &uart);
    void detach();
    // Or by hand: the host's bytes, and where the replies go.
    void feed(const uint8_t *data, size_t n);
    void set_sink(std::function<void(const std::vector<uint8_t> &)> sink);

    // Registers and RETs.
    void set_register(uint16_t addr, uint16_t value);
    uint16_t reg(uint16_t addr) const;
    void script_sensor(uint16_t port, std::vector<uint16_t> values);
    RetState ret(int n) const;  // n = 1..5
    void set_ret(int n, const RetState &state);
    void set_ret_delay(std::chrono::milliseconds delay);
    void set_firmware(uint16_t version);

    // Faults (one per kind; setting a kind again replaces it).
    void set_fault(McuFault fault);
    void clear_faults();

    std::vector<McuRequest> requests() const;  // oldest first
    void clear_log();
    // Waits until `n` requests have been logged.
    bool wait_requests(size_t n, std::chrono::milliseconds timeout) const;

    // The CRC-16/MODBUS of the bytes, as the model computes it.
    static uint16_t crc16(const uint8_t *data, size_t n);

    struct Server;

  private:
    std::unique_ptr<Server> server_;
};

}  // namespace sitesim
