// Fuzz target of the site daemon's start-up handshake: datagrams of any shape from two senders
// arrive on the handshake socket, followed by the radio application's proper request, while
// the daemon waits for the handshake. Only the first request (first byte 100) is answered, to
// its own sender, with the 64-byte buffer: the request's bytes, then zeros. The leading number
// of the text that "pidof RRU" would print is read from the same input.
//
// Input: datagrams, each one byte of sender (bit 0 selects one of two senders), one byte of
// length and its bytes. The whole input is also the first line of the pidof output.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "handshake.h"
#include "support/fuzz_check.h"
#include "support/input_reader.h"
#include "support/loopback_udp.h"

namespace {

using fuzz::check;

constexpr size_t kMaxDatagrams = 4;
constexpr size_t kPidofLine = 100;  // the daemon's line buffer

// The handshake endpoint is a socket of its own on another loopback address than the daemon's
// 127.10.10.10:1234, so that the target never meets a daemon or its tests.
struct Endpoints {
    int daemon = fuzz::bound_udp("127.0.78.1");
    int senders[2] = {fuzz::bound_udp("127.0.78.2"), fuzz::bound_udp("127.0.78.3")};
};

Endpoints &endpoints() {
    static Endpoints e;
    return e;
}

void check_leading_number(const uint8_t *data, size_t size) {
    char line[kPidofLine] = {};
    memcpy(line, data, std::min(size, kPidofLine - 1));
    const long pid = emu::leading_number(line);
    const char *p = line;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    check(pid >= 0 && (isdigit(static_cast<unsigned char>(*p)) || pid == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check_leading_number(data, size);
    Endpoints &e = endpoints();
    const sockaddr_in to = fuzz::local_address(e.daemon);
    fuzz::InputReader in(data, size);
    int answered = -1;
    std::vector<uint8_t> answer(emu::kHandshakeBytes, 0);
    for (size_t k = 0; k < kMaxDatagrams && !in.empty(); ++k) {
        const int s = in.u8() & 1;
        const fuzz::Bytes d = in.datagram();
        fuzz::send_datagram(e.senders[s], to, d.data, d.size);
        if (answered < 0 && d.size > 0 && d.data[0] == emu::kHandshakeRequest) {
            answered = s;
            std::copy_n(d.data, std::min<size_t>(d.size, emu::kHandshakeBytes), answer.begin());
        }
    }
    const uint8_t request[] = {emu::kHandshakeRequest, 'R', 'R', 'U'};
    fuzz::send_datagram(e.senders[0], to, request, sizeof(request));
    if (answered < 0) {
        answered = 0;
        std::copy_n(request, sizeof(request), answer.begin());
    }

    emu::wait_for_handshake(e.daemon);

    uint8_t got[2 * emu::kHandshakeBytes];
    sockaddr_in from{};
    check(fuzz::receive_now(e.senders[answered], got, sizeof(got), &from) == emu::kHandshakeBytes);
    check(from.sin_port == to.sin_port && from.sin_addr.s_addr == to.sin_addr.s_addr);
    check(memcmp(got, answer.data(), answer.size()) == 0);
    check(fuzz::receive_now(e.senders[0], got, sizeof(got)) < 0);
    check(fuzz::receive_now(e.senders[1], got, sizeof(got)) < 0);
    fuzz::drain(e.daemon);  // the requests after the answered one stay unread
    return 0;
}
