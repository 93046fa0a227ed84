/*
 * Converts between wire bytes and the packet structs. Each packet decoder first passes
 * typed_header, which checks revision, type and length, so that the field reads after it stay
 * inside the bytes given; body_offset then finds the fields behind the optional time value. The
 * encoders use the same offsets and write into a buffer the caller has sized. Nothing is kept
 * between calls.
 */
#include "ecpri_codec.h"

#include <cstring>

#include "byte_order.h"

namespace boardsim::ecpri {

std::optional<Header> decode_header(const uint8_t *p, size_t n) {
    if (n < 4 || (p[0] >> 1) != kRevision) {
        return std::nullopt;
    }
    // The payload length is passed on as read and is not compared with n.
    return Header{(p[0] & 1) != 0, (p[1] & 0x80) != 0, static_cast<uint8_t>(p[1] & 0x7F),
                  get16(p + 2)};
}

void encode_header(uint8_t *p, const Header &h) {
    p[0] = static_cast<uint8_t>(kRevision << 1 | (h.c_ack ? 1 : 0));
    p[1] = static_cast<uint8_t>((h.timed ? 0x80 : 0) | (h.type & 0x7F));
    put16(p + 2, h.payload_length);
}

namespace {

// Header of a packet of the given type whose body of `body` bytes is all present.
std::optional<Header> typed_header(const uint8_t *p, size_t n, uint8_t type, size_t body) {
    auto h = decode_header(p, n);
    // A timed control packet needs 16 + 16 = 32 bytes, an untimed one 8 + 16 = 24. Longer input
    // passes, which lets padded packets through.
    if (!h || h->type != type || n < body_offset(h->timed) + body) {
        return std::nullopt;
    }
    return h;
}

uint64_t time_of(const uint8_t *p, const Header &h) {
    return h.timed ? get64(p + 8) : 0;
}

}  // namespace

std::optional<Rtc> decode_rtc(const uint8_t *p, size_t n) {
    const auto h = typed_header(p, n, kTypeRtc, 16);
    if (!h) {
        return std::nullopt;
    }
    const uint8_t *b = p + body_offset(h->timed);
    Rtc r;
    r.c_ack = h->c_ack;
    r.timed = h->timed;
    r.dstid = get16(p + 4);
    r.srcid = get16(p + 6);
    r.time = time_of(p, *h);
    r.seqnum = get16(b);
    r.noop_type = b[2];
    r.ack_plc = b[3] >> 4;
    r.lcknm = b[3] & 0xF;
    r.reserve = get32(b + 4);
    // The 20 address bits fill two bytes and the high half of a third: 0x12, 0x34, 0x5n give
    // 0x12345, and n is the status.
    r.addr = static_cast<uint32_t>(b[8]) << 12 | static_cast<uint32_t>(b[9]) << 4 | b[10] >> 4;
    r.status = b[10] & 0xF;
    r.ndata = b[11] >> 4;
    r.opcode = b[11] & 0xF;
    r.data = get32(b + 12);
    return r;
}

size_t encode_rtc(const Rtc &r, uint8_t *out) {
    const size_t e = body_offset(r.timed);
    // An untimed packet of 24 bytes grows to 32; a timed one is 32 already.
    const size_t len = padded16(e + 16);
    std::memset(out, 0, len);
    // The length field leaves out the first 4 bytes and the padding: 8 + 12 = 20 for an untimed
    // packet of 24.
    encode_header(out, {r.c_ack, r.timed, kTypeRtc, static_cast<uint16_t>(e + 12)});
    put16(out + 4, r.dstid);
    put16(out + 6, r.srcid);
    if (r.timed) {
        put64(out + 8, r.time);
    }
    uint8_t *b = out + e;
    put16(b, r.seqnum);
    b[2] = r.noop_type;
    b[3] = static_cast<uint8_t>((r.ack_plc & 0xF) << 4 | (r.lcknm & 0xF));
    put32(b + 4, r.reserve);
    b[8] = static_cast<uint8_t>(r.addr >> 12);
    b[9] = static_cast<uint8_t>(r.addr >> 4);
    b[10] = static_cast<uint8_t>((r.addr & 0xF) << 4 | (r.status & 0xF));
    b[11] = static_cast<uint8_t>((r.ndata & 0xF) << 4 | (r.opcode & 0xF));
    put32(b + 12, r.data);
    return len;
}

std::optional<FcResponse> decode_fc_response(const uint8_t *p, size_t n) {
    const auto h = typed_header(p, n, kTypeFc, 8);
    // Both flow-control packets share one type, and c_ack tells them apart: clear for a response,
    // set for an acknowledgement.
    if (!h || h->c_ack) {
        return std::nullopt;
    }
    const uint8_t *b = p + body_offset(h->timed);
    return FcResponse{get16(p + 4), get16(p + 6), get16(b), get16(b + 2), get32(b + 4)};
}

size_t encode_fc_response(const FcResponse &r, uint8_t *out) {
    // Responses go out untimed, so the body sits at the fixed offset 8, and 12 is the 16 bytes
    // less the first 4.
    encode_header(out, {false, false, kTypeFc, 12});
    put16(out + 4, r.dstid);
    put16(out + 6, r.srcid);
    put16(out + 8, r.seqnum);
    put16(out + 10, r.pkt_cnt);
    put32(out + 12, r.byt_cnt);
    return kFcResponseLength;
}

std::optional<FcAck> decode_fc_ack(const uint8_t *p, size_t n) {
    const auto h = typed_header(p, n, kTypeFc, 16);
    if (!h || !h->c_ack) {
        return std::nullopt;
    }
    const uint8_t *b = p + body_offset(h->timed);
    FcAck a;
    a.dstid = get16(p + 4);
    a.srcid = get16(p + 6);
    a.seqnum = get16(b);
    a.ndpcid = get16(b + 4);
    a.ndseqid = get16(b + 6);
    a.pkt_cnt = get16(b + 10);
    a.byt_cnt = get32(b + 12);
    return a;
}

std::optional<IqHeader> decode_iq(const uint8_t *p, size_t n) {
    // With a body of 0, only the header and any time value must be present; the sample bytes are
    // not checked against payload_length.
    const auto h = typed_header(p, n, kTypeIq, 0);
    if (!h) {
        return std::nullopt;
    }
    return IqHeader{h->c_ack,     h->timed,     h->payload_length,
                    get16(p + 4), get16(p + 6), time_of(p, *h)};
}

size_t encode_iq(const IqHeader &h, uint8_t *out) {
    // The end-of-block flag travels in the bit that control packets use for c_ack.
    encode_header(out, {h.eob, h.timed, kTypeIq, h.payload_length});
    put16(out + 4, h.pcid);
    put16(out + 6, h.seqid);
    if (h.timed) {
        put64(out + 8, h.time);
    }
    return body_offset(h.timed);
}

}  // namespace boardsim::ecpri
