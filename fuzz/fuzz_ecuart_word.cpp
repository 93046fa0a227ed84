// The UART tunnel's data-word parse: any register word with any room left. The bounded parse
// never takes more bytes than the room, takes exactly the flagged bytes in order when they fit,
// refuses a failed read, and agrees with parse_ecuart_reg and encode_ecuart_reg.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ecuart.h"
#include "libuart/uart_word.h"

namespace {

void check(bool ok) {
    if (!ok) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) {
        return 0;
    }
    uint32_t word;
    memcpy(&word, data, sizeof(word));
    const uint32_t room = data[4];

    uint8_t plain[3 + 8];
    memset(plain, 0xA5, sizeof(plain));
    const uint32_t flagged = parse_ecuart_reg(plain, 0, word);
    check(flagged <= 3);
    for (size_t i = flagged; i < sizeof(plain); ++i) {
        check(plain[i] == 0xA5);
    }

    const auto taken = ecuart::take_word(word, room);
    if (word == 0xFFFFFFFF || flagged > room) {
        check(!taken.has_value());
        return 0;
    }
    check(taken.has_value());
    check(taken->count == flagged && taken->count <= room);
    check(memcmp(taken->bytes, plain, flagged) == 0);

    // The bytes re-encoded give the flags packed from the top, and parse back the same.
    const uint32_t again = encode_ecuart_reg(taken->bytes, 0, taken->count);
    uint8_t back[3];
    check(parse_ecuart_reg(back, 0, again) == taken->count);
    check(memcmp(back, taken->bytes, taken->count) == 0);
    return 0;
}
