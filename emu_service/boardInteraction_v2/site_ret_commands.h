// The command receiver: greets the backend, then carries out its command datagrams one at a
// time (RET calibrate, set tilt, get tilt, UID parts and store, radio state).
#pragma once

#include <cstddef>
#include <cstdint>

#include "site_datagrams.h"

namespace emu {

// Reads MB_RET_NOT_RESPONDING; when it holds 1 prints `line`, sends event 3 and writes 0 back.
// A failed read ends the check silently.
void check_ret_not_responding(const char *line);

class CommandReceiver {
  public:
    // Tilt reads of one get tilt before it is dropped.
    static constexpr int kTiltReadAttempts = 3;

    // Carries out one datagram from the backend (len bytes, at most 8 used); one shorter than
    // its command's fields is ignored with a line on stderr.
    void handle(const uint8_t *data, size_t len);

  private:
    void ret_operation(const site_command &cmd);
    void calibrate(uint8_t ret);
    void set_tilt(uint8_t ret);
    void get_tilt(uint8_t ret);
    void uid_part(const site_command &cmd);
    void store_uid();

    uint8_t retnum_ = 0;
    uint8_t angle_ = 0;
    uint8_t uid_[EMU_UID_BYTES] = {};
    uint8_t retnumUID_ = 0;
    uint8_t uid_parts_ = 0;  // bit k-1: part k arrived since the last store
};

// The command receiver thread: the greeting, then for ever one command from the backend and a
// 100 us pause.
void *threadrecvfromudp(void *);

}  // namespace emu
