// Fuzz target of the site daemon's command datagram and report word: any bytes as a command,
// and the report word of fields taken from them decoded back from its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "site_datagrams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    site_command cmd;
    const int known = parse_command(data, size, &cmd);
    const size_t taken = size < EMU_COMMAND_BYTES ? size : EMU_COMMAND_BYTES;
    if (memcmp(cmd.bytes, data, taken) != 0 || (known != 0) != (cmd.kind <= CMD_RADIO_STATE) ||
        cmd.uid_offset + cmd.uid_count > EMU_UID_BYTES) {
        abort();
    }
    for (size_t i = taken; i < EMU_COMMAND_BYTES; ++i) {
        if (cmd.bytes[i] != 0) {
            abort();
        }
    }
    const int32_t id = cmd.bytes[1] & 0x3F;
    const int32_t type = cmd.bytes[2] & 0x3;
    int32_t value;
    memcpy(&value, cmd.bytes + 4, sizeof(value));
    const report_bytes b = uint64tobyte(sendtoudp(id, value, type));
    const uint32_t v24 = static_cast<uint32_t>(b.b[4]) << 16 | b.b[5] << 8 | b.b[6];
    if (b.b[0] | b.b[1] | b.b[2] | b.b[3] || (b.b[7] >> 2) != id || (b.b[7] & 3) != type ||
        v24 != (static_cast<uint32_t>(value) & 0xFFFFFF)) {
        abort();
    }
    return 0;
}
