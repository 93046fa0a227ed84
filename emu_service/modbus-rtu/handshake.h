// The start-up handshake with the site's radio application (the process named "RRU") on the
// host's loopback, and the look-up of that process.
#pragma once

#include <netinet/in.h>

namespace emu {

inline constexpr const char *kHandshakeAddr = "127.10.10.10";
inline constexpr uint16_t kHandshakePort = 1234;
inline constexpr int kHandshakeBytes = 64;
inline constexpr unsigned char kHandshakeRequest = 100;

// The process id that "pidof RRU" prints first, 0 when it prints none.
long radio_application_pid();

// The leading decimal number of a line (blanks skipped), 0 when it starts with none.
long leading_number(const char *line);

// The handshake socket bound to 127.10.10.10:1234, kept open for the life of the context.
// A failure prints "EMU socket creation failed" or "EMU bind failed" with the system's
// reason and ends the process with status 1.
int open_handshake_socket();

// Waits for the radio application's request (first byte 100), answering it with the
// 64-byte buffer, request first, zero after it. Other datagrams are not answered.
void wait_for_handshake(int fd);

}  // namespace emu
