/* The daemon's backend link: the socket and the two addresses, the 8-byte report datagram,
 * the events, the tilt reply, the command datagram and the greeting. */
#ifndef EMU_SITE_DATAGRAMS_H
#define EMU_SITE_DATAGRAMS_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The backend socket, the own address it is bound to and the backend's address. Set by main
 * before any thread starts; read without a lock afterwards. */
extern int sockfd;
extern struct sockaddr_in addr1; /* own address, 127.0.0.150:6666 by default */
extern struct sockaddr_in addr;  /* backend, 127.0.0.1:6666 by default */

#define EMU_OWN_DEFAULT_ADDR "127.0.0.150"
#define EMU_BACKEND_DEFAULT_ADDR "127.0.0.1"
#define EMU_BACKEND_DEFAULT_PORT 6666

/* Report types. */
enum { REPORT_ANALOGUE = 0, REPORT_DIGITAL = 1, REPORT_EVENT = 2 };

/* Event ids (type 2, value 0). The alarms of RET n are ret_alarm_event(n, k), k = 0..5 for
 * MOTOR-JAM, ACTUATOR-JAM, NotCalibrated, NotConfigured, HardwareError, ActuatorInteference. */
enum {
    connection_failed = 1,
    firmware_mismatch = 2,
    ret_not_responding = 3,
};
#define EMU_RET_ALARMS 6
int32_t ret_alarm_event(int32_t ret, int32_t alarm);

/* The report word: type | id << 2 | value << 8, cut to 32 bits; bits 32-63 are zero. The
 * fields are OR-ed as they stand: the caller keeps id in 0..63 and type in 0..3. */
uint64_t sendtoudp(int32_t id, int32_t value, int32_t type);

/* The word's 8 bytes, most significant first, in storage of the caller's own. */
typedef struct report_bytes {
    uint8_t b[8];
} report_bytes;
report_bytes uint64tobyte(uint64_t word);

/* Builds the report word and sends its 8 bytes as one datagram on sockfd to addr. The send's
 * result is not checked. Returns the word (the polling loop prints it). */
uint64_t send_report(int32_t id, int32_t value, int32_t type);

/* The tilt reply of RET n: six zero bytes, the tilt's low 8 bits, ((50 + n) << 2) & 0xFF. */
report_bytes tilt_reply_bytes(int32_t ret, uint16_t tilt);
void send_tilt_reply(int32_t ret, uint16_t tilt);

/* The greeting: "Hello Client", a NUL and 87 zero bytes. */
#define EMU_GREETING_BYTES 100
void greeting_bytes(uint8_t out[EMU_GREETING_BYTES]);
void send_greeting(void);

/* Command datagrams (backend to daemon), 8 bytes b0..b7, b0 the kind. */
enum {
    CMD_RET = 0,
    CMD_UID_PART1 = 1,
    CMD_UID_PART2 = 2,
    CMD_UID_PART3 = 3,
    CMD_RADIO_STATE = 4,
};
enum { RET_MODE_NORMAL = 0, RET_MODE_CALIBRATE = 1, RET_MODE_SET_TILT = 2, RET_MODE_GET_TILT = 3 };
#define EMU_COMMAND_BYTES 8
#define EMU_UID_BYTES 19

/* One decoded command. `kind` is b0; the fields of the other kinds are zero. */
typedef struct site_command {
    uint8_t kind;
    uint8_t bytes[EMU_COMMAND_BYTES]; /* the datagram, zero-padded when shorter */
    /* kind 0 */
    uint8_t ret;
    uint8_t mode;
    uint8_t tilt_step; /* set tilt: 1..11 stand for 20, 30, ... 120 */
    /* kinds 1..3: the UID bytes this part carries, at uid_offset in the 19-byte UID */
    uint8_t uid_offset;
    uint8_t uid_count;
    uint8_t uid[7];
    /* kind 4 */
    uint8_t radio_on;
    uint8_t radio_alarm;
} site_command;

/* Decodes `len` bytes of a command datagram (bytes past the eighth are dropped, missing ones
 * read as zero). Returns 1 for kinds 0..4, 0 for any other kind (ignored). */
int parse_command(const uint8_t *data, size_t len, site_command *cmd);

/* The bytes a decoded command uses, b0 included: the shortest datagram that carries every field
 * of its kind. Kind 0 uses b1 and b2, and b3 for a set tilt; UID parts 1 and 2 use all 8 bytes,
 * part 3 b1 to b6; a radio state b1 and b2; any other kind b0 alone. A datagram shorter than
 * this is not a command: its missing bytes would read as zero. */
size_t command_length(const site_command *cmd);

/* The tilt of a set-tilt step: 10 * step + 10 for steps 1..11; -1 for any other step. */
int32_t tilt_of_step(uint8_t step);

/* Receives the next command datagram on sockfd, blocking. Datagrams whose source IPv4
 * address is not the backend's are dropped without a word. Fills `out` (zero-padded), the
 * source in `from` when not null; returns the bytes received (at most 8), or -1 when the
 * socket fails. */
int receive_command(uint8_t out[EMU_COMMAND_BYTES], struct sockaddr_in *from);

/* Opens sockfd: an IPv4 UDP socket with a receive buffer of some megabytes, bound to addr1 (a
 * failed bind prints "socket bind failed: <reason>" on stderr and the socket stays unbound).
 * Returns sockfd or -1. */
int open_backend_socket(void);

/* Fills a socket address from dotted text and a port (taken modulo 65536). */
void set_address(struct sockaddr_in *sa, const char *ip, long port);

#ifdef __cplusplus
}
#endif

#endif
