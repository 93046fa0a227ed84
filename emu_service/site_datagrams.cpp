// The backend link: report words and their bytes, the tilt reply, the greeting, the command
// datagram and the backend socket.
#include "site_datagrams.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {

// Outgoing messages are laid out by functions that only fill bytes, and send_to_backend then
// passes them to the socket. Incoming datagrams take the opposite path: receive_command filters
// them by sender and hands over eight raw bytes, which parse_command turns into a site_command.
// Both directions share sockfd and addr, so the addresses have to be filled and
// open_backend_socket called before any traffic.
int sockfd = -1;
struct sockaddr_in addr1 = {};
struct sockaddr_in addr = {};

// Each RET owns a block of ten ids: RET 1 gives 14..19 and RET 5 gives 54..59. RET 6 would start
// at 64, past the six id bits of the report word.
int32_t ret_alarm_event(int32_t ret, int32_t alarm) {
    return 10 * ret + 4 + alarm;
}

// The unsigned casts keep the shift of a negative value well defined; its top 8 bits fall off. Id
// 5, value 3, type 1 give 1 | 20 | 768 = 0x315.
uint64_t sendtoudp(int32_t id, int32_t value, int32_t type) {
    const uint32_t word = static_cast<uint32_t>(type) | static_cast<uint32_t>(id) << 2 |
                          static_cast<uint32_t>(value) << 8;
    return word;
}

// Shifting instead of copying memory makes the order independent of the host: 0x315 ends as 0x03
// in b[6] and 0x15 in b[7].
report_bytes uint64tobyte(uint64_t word) {
    report_bytes out;
    for (int i = 0; i < 8; ++i) {
        out.b[i] = static_cast<uint8_t>(word >> (8 * (7 - i)));
    }
    return out;
}

static void send_to_backend(const uint8_t *bytes, size_t len) {
    sendto(sockfd, bytes, len, 0, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr));
}

uint64_t send_report(int32_t id, int32_t value, int32_t type) {
    const uint64_t word = sendtoudp(id, value, type);
    const report_bytes bytes = uint64tobyte(word);
    send_to_backend(bytes.b, sizeof(bytes.b));
    return word;
}

report_bytes tilt_reply_bytes(int32_t ret, uint16_t tilt) {
    report_bytes out = {};
    out.b[6] = static_cast<uint8_t>(tilt);
    // Same layout as a type 0 report with id 50 + ret, so RET 1 gives 51 << 2 = 0xCC.
    out.b[7] = static_cast<uint8_t>((50 + ret) << 2);
    return out;
}

void send_tilt_reply(int32_t ret, uint16_t tilt) {
    const report_bytes bytes = tilt_reply_bytes(ret, tilt);
    send_to_backend(bytes.b, sizeof(bytes.b));
}

void greeting_bytes(uint8_t out[EMU_GREETING_BYTES]) {
    static const char kText[] = "Hello Client";
    memset(out, 0, EMU_GREETING_BYTES);
    memcpy(out, kText, sizeof(kText) - 1);
}

void send_greeting(void) {
    uint8_t bytes[EMU_GREETING_BYTES];
    greeting_bytes(bytes);
    send_to_backend(bytes, sizeof(bytes));
}

size_t command_length(const site_command *cmd) {
    switch (cmd->kind) {
        case CMD_RET:
            return cmd->mode == RET_MODE_SET_TILT ? 4 : 3;
        case CMD_UID_PART1:
        case CMD_UID_PART2:
            return 8;
        case CMD_UID_PART3:
            return 7;
        case CMD_RADIO_STATE:
            return 3;
        default:
            return 1;
    }
}

int32_t tilt_of_step(uint8_t step) {
    return step >= 1 && step <= 11 ? 10 * step + 10 : -1;
}

// The UID bytes of parts 1 to 3: part 1 carries UID 0..5 in b2..b7, part 2 UID 6..12 in
// b1..b7, part 3 UID 13..18 in b1..b6.
static void take_uid_part(site_command *cmd, int first_byte, int offset, int count) {
    // Callers keep count within the 7 bytes of uid and first_byte + count within the 8 command
    // bytes; part 2 reaches both limits.
    cmd->uid_offset = static_cast<uint8_t>(offset);
    cmd->uid_count = static_cast<uint8_t>(count);
    memcpy(cmd->uid, cmd->bytes + first_byte, static_cast<size_t>(count));
}

int parse_command(const uint8_t *data, size_t len, site_command *cmd) {
    // Clearing everything first provides the zero padding and the zero fields of the other kinds.
    memset(cmd, 0, sizeof(*cmd));
    if (data != nullptr) {
        memcpy(cmd->bytes, data, len < EMU_COMMAND_BYTES ? len : EMU_COMMAND_BYTES);
    }
    const uint8_t *b = cmd->bytes;
    cmd->kind = b[0];
    switch (b[0]) {
        case CMD_RET:
            cmd->ret = b[1];
            cmd->mode = b[2];
            cmd->tilt_step = b[3];
            return 1;
        case CMD_UID_PART1:
            cmd->ret = b[1];
            take_uid_part(cmd, 2, 0, 6);
            return 1;
        case CMD_UID_PART2:
            take_uid_part(cmd, 1, 6, 7);
            return 1;
        case CMD_UID_PART3:
            take_uid_part(cmd, 1, 13, 6);
            return 1;
        case CMD_RADIO_STATE:
            cmd->radio_on = b[1] != 0;
            cmd->radio_alarm = b[2] != 0;
            return 1;
        default:
            // kind and bytes remain filled for an unknown kind.
            return 0;
    }
}

int receive_command(uint8_t out[EMU_COMMAND_BYTES], struct sockaddr_in *from) {
    for (;;) {
        uint8_t buf[EMU_COMMAND_BYTES] = {};
        sockaddr_in src = {};
        socklen_t src_len = sizeof(src);
        const ssize_t n =
            recvfrom(sockfd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&src), &src_len);
        if (n < 0) {
            if (errno == EINTR) {
                // A signal interrupted the wait, which is no socket failure, so wait again.
                continue;
            }
            return -1;
        }
        // Only the address is compared, so the backend may send from any port.
        if (src.sin_family != AF_INET || src.sin_addr.s_addr != addr.sin_addr.s_addr) {
            continue;  // not from the backend
        }
        memcpy(out, buf, sizeof(buf));
        if (from != nullptr) {
            *from = src;
        }
        // An empty datagram returns 0, which is distinct from the -1 of a failure.
        return static_cast<int>(n);
    }
}

void set_address(struct sockaddr_in *sa, const char *ip, long port) {
    memset(sa, 0, sizeof(*sa));
    sa->sin_family = AF_INET;
    sa->sin_addr.s_addr = inet_addr(ip);
    sa->sin_port = htons(static_cast<uint16_t>(port));
}

// Room for a burst of datagrams (from the backend or from anyone else) while the reader is not
// scheduled; past the system's limit where the process may.
static void size_receive_buffer(int fd) {
    const int bytes = 4 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    }
}

int open_backend_socket(void) {
    sockfd = socket(AF_INET, SOCK_DGRAM, 0);
    if (sockfd < 0) {
        perror("socket creation failed");
        return -1;
    }
    size_receive_buffer(sockfd);
    if (bind(sockfd, reinterpret_cast<const sockaddr *>(&addr1), sizeof(addr1)) < 0) {
        perror("socket bind failed");
    }
    return sockfd;
}

}  // extern "C"
