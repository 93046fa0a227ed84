// The main polling loop: the one-time firmware check, the due channels, the radio state and
// the start-up writes (averaging count, output lines).
#pragma once

#include <cstdint>
#include <vector>

namespace emu {

// Reads the firmware version and compares it with the profile's; a mismatch (or a failed
// read, taken as version 0) sends event 2. True when the version matches.
bool firmware_check();

// Register writes that must reach the site controller once: tried when added or first due,
// then, while one fails, again at each later tick.
class StartupWrites {
  public:
    void add(int reg, uint16_t value);
    // Tries every pending write; true when none is left.
    bool attempt();
    bool done() const { return pending_.empty(); }

  private:
    struct Write {
        int reg;
        uint16_t value;
    };
    std::vector<Write> pending_;
};

class PollingLoop {
  public:
    // Writes the averaging count at once; a failed write is kept for the loop to repeat.
    void write_average(uint16_t value);
    // One pass, without its pause.
    void pass();
    // Passes for ever, 100 us apart.
    [[noreturn]] void run();

  private:
    void poll_channels();
    void forward_radio_state();
    void start_up_writes();

    int firmware_checks_ = 0;
    bool outputs_added_ = false;
    uint64_t last_attempt_second_ = 0;
    StartupWrites startup_;
};

}  // namespace emu
