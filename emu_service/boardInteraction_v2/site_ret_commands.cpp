// RET commands, UIDs and the radio state from the backend.
#include "site_ret_commands.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>

#include "site_command_inbox.h"
#include "site_modbus.h"
#include "site_registers.h"
#include "site_state.h"

namespace emu {

namespace {

constexpr int kRets = 5;
constexpr uint8_t kAllUidParts = 0x7;
constexpr const char *kGetNotResponding = "\n*********RET is not responding/GET*****************";

void print_datagram(const uint8_t b[EMU_COMMAND_BYTES]) {
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof(ip));
    printf("!!!!!!!!!!!!!!!!!!!!!%s  ,  %d\n", ip, ntohs(addr.sin_port));
    printf("datarece is:%x.%x.%x.%x.%x.%x.%x.%x\n", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

// Writes the RET number and the command code in one locked group; a failed write ends the
// group, so no command goes out for the wrong RET.
bool write_ret_command(uint8_t ret, int code, int tilt = -1) {
    ModbusSession s;
    return s.write(MB_RET_NUMBER, ret) && s.write(MB_RET_COMMAND, static_cast<uint16_t>(code)) &&
           (tilt < 0 || s.write(MB_RET_TILT_SET, static_cast<uint16_t>(tilt)));
}

}  // namespace

// A failed read of the flag ends the check without a word.
void check_ret_not_responding(const char *line) {
    uint16_t v = 0;
    if (!modbus_read_one(MB_RET_NOT_RESPONDING, v, true) || v != 1) {
        return;
    }
    puts(line);
    send_report(ret_not_responding, 0, REPORT_EVENT);
    modbus_write_one(MB_RET_NOT_RESPONDING, 0);
}

void CommandReceiver::handle(const uint8_t *data, size_t len) {
    site_command cmd;
    parse_command(data, len, &cmd);
    print_datagram(cmd.bytes);
    const size_t needed = command_length(&cmd);
    if (len < needed) {
        fprintf(stderr, "datagram of %zu bytes too short for a command of kind %d, %zu: ignored\n",
                len, cmd.kind, needed);
        return;
    }
    switch (cmd.kind) {
        case CMD_RET:
            ret_operation(cmd);
            break;
        case CMD_UID_PART1:
        case CMD_UID_PART2:
        case CMD_UID_PART3:
            uid_part(cmd);
            break;
        case CMD_RADIO_STATE:
            post_radio_state({cmd.radio_on != 0, cmd.radio_alarm != 0});
            break;
        default:
            break;
    }
}

void CommandReceiver::ret_operation(const site_command &cmd) {
    retnum_ = cmd.ret;
    printf("retnum is:%d\n", retnum_);
    switch (cmd.mode) {
        case RET_MODE_NORMAL:
            puts("mode is normal");
            break;
        case RET_MODE_CALIBRATE:
            puts("mode is calibrate");
            calibrate(cmd.ret);
            break;
        case RET_MODE_SET_TILT: {
            const int32_t tilt = tilt_of_step(cmd.tilt_step);
            if (tilt >= 0) {
                angle_ = static_cast<uint8_t>(tilt);
            }
            printf("%02x \n", cmd.tilt_step);
            puts("Mode is SET");
            set_tilt(cmd.ret);
            break;
        }
        case RET_MODE_GET_TILT:
            puts("Mode is GET");
            get_tilt(cmd.ret);
            break;
        default:
            break;
    }
}

void CommandReceiver::calibrate(uint8_t ret) {
    ret_command_wait();
    if (!write_ret_command(ret, kRetCalibrate)) {
        return;
    }
    ret_command_wait();
    check_ret_not_responding("\n*********RET is not responding/Calib*****************");
}

void CommandReceiver::set_tilt(uint8_t ret) {
    if (!write_ret_command(ret, kRetSetTilt, angle_)) {
        return;
    }
    ret_command_wait();
    check_ret_not_responding("\n*********RET is not responding/SET*****************");
}

// A get tilt whose command could not be written sends no reply; a tilt read that keeps
// failing is dropped after kTiltReadAttempts, so the next datagram is never held up.
void CommandReceiver::get_tilt(uint8_t ret) {
    if (!write_ret_command(ret, kRetGetTilt)) {
        fprintf(stderr, "Get tilt of RET %d not sent: no reply\n", ret);
        return;
    }
    ret_command_wait();
    if (ret < 1 || ret > kRets) {
        fprintf(stderr, "RET %d has no tilt register: no reply\n", ret);
        check_ret_not_responding(kGetNotResponding);
        return;
    }
    uint16_t tilt = 0;
    bool read = false;
    for (int i = 0; i < kTiltReadAttempts && !read; ++i) {
        read = modbus_read_one(MB_RET_TILT - 1 + ret, tilt);
    }
    if (!read) {
        fprintf(stderr, "Get tilt of RET %d dropped after %d failed reads\n", ret,
                kTiltReadAttempts);
        check_ret_not_responding(kGetNotResponding);
        return;
    }
    const report_bytes reply = tilt_reply_bytes(ret, tilt);
    printf("Before UDP buffer is : ");
    for (uint8_t b : reply.b) {
        printf("%02x", b);
    }
    printf("\n");
    send_tilt_reply(ret, tilt);
    int32_t tilts[kRets] = {};
    tilts[ret - 1] = tilt;
    printf("Tilt[1]:%d,Tilt[2]:%d,Tilt[3]:%d,Tilt[4]:%d,Tilt[5]:%d\n", tilts[0], tilts[1], tilts[2],
           tilts[3], tilts[4]);
    check_ret_not_responding(kGetNotResponding);
}

// Parts may come in any order; part 3 stores the UID only when parts 1 and 2 have also
// arrived since the last store, so a lost part never stores a mixed UID.
void CommandReceiver::uid_part(const site_command &cmd) {
    if (cmd.kind == CMD_UID_PART1) {
        retnumUID_ = cmd.ret;
    }
    for (int i = 0; i < cmd.uid_count; ++i) {
        uid_[cmd.uid_offset + i] = cmd.uid[i];
    }
    uid_parts_ |= static_cast<uint8_t>(1u << (cmd.kind - 1));
    if (cmd.kind != CMD_UID_PART3) {
        return;
    }
    for (int i = 0; i < EMU_UID_BYTES; ++i) {
        printf("UID[%d]:%d\n", i, uid_[i]);
    }
    if (uid_parts_ != kAllUidParts) {
        fprintf(stderr, "UID of RET %d incomplete: not stored\n", retnumUID_);
        uid_parts_ = 0;
        return;
    }
    store_uid();
    uid_parts_ = 0;
}

void CommandReceiver::store_uid() {
    ModbusSession s;
    for (int i = 0; i < EMU_UID_BYTES; ++i) {
        if (!s.write(MB_RET_UID + i, uid_[i])) {
            return;
        }
    }
    if (!s.write(MB_RET_NUMBER, retnumUID_)) {
        return;
    }
    printf("retnum is:%d in command uid\n", retnumUID_);
    s.write(MB_RET_UID_STORE, 1);
}

// The socket is read by the inbox's own thread, so that datagrams keep being taken off it while
// a command is carried out.
void *threadrecvfromudp(void *) {
    send_greeting();
    // Lives for the process, as its reader does: no destructor runs while the threads wait.
    static CommandInbox &inbox = *new CommandInbox;
    if (!inbox.start()) {
        fprintf(stderr, "the backend socket's reader thread cannot be started\n");
        return nullptr;
    }
    CommandReceiver receiver;
    for (;;) {
        const ReceivedCommand cmd = inbox.take();
        receiver.handle(cmd.bytes, cmd.len);
        usleep(100);
    }
    return nullptr;
}

}  // namespace emu
