// The board's own codec of the eCPRI-style packets: common header, real-time control,
// flow control and the IQ header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace boardsim::ecpri {

inline constexpr uint8_t kRevision = 8;  // byte 0 bits 7-1
inline constexpr uint8_t kTypeIq = 0;
inline constexpr uint8_t kTypeRtc = 2;
inline constexpr uint8_t kTypeFc = 0x40;
inline constexpr size_t kRtcLength = 24;  // untimed; + 8 with a time value
inline constexpr size_t kFcAckLength = 24;
inline constexpr size_t kFcResponseLength = 16;
inline constexpr size_t kMaxPacket = 48;  // largest control packet, padded

inline size_t body_offset(bool timed) {
    return timed ? 16 : 8;
}
inline size_t padded16(size_t n) {
    return (n + 15) & ~size_t{15};
}

struct Header {
    bool c_ack;
    bool timed;
    uint8_t type;
    uint16_t payload_length;
};

// The common header of a datagram whose revision is 1; nullopt for anything else or fewer
// than 4 bytes.
std::optional<Header> decode_header(const uint8_t *p, size_t n);
void encode_header(uint8_t *p, const Header &h);

struct Rtc {
    bool c_ack = false;
    bool timed = false;
    uint16_t dstid = 0;
    uint16_t srcid = 0;
    uint64_t time = 0;
    uint16_t seqnum = 0;
    uint8_t noop_type = 1;  // byte e+2 as it travels (noop 0, rtc_type 1)
    uint8_t ack_plc = 0;
    uint8_t lcknm = 0;
    uint32_t reserve = 0;
    uint32_t addr = 0;  // 20 bits
    uint8_t status = 0;
    uint8_t ndata = 1;
    uint8_t opcode = 0;
    uint32_t data = 0;
};

// A real-time-control packet of the full layout (24 or 32 bytes); nullopt when shorter or not
// of that type.
std::optional<Rtc> decode_rtc(const uint8_t *p, size_t n);
// Writes the packet zero-padded to 16 into out (kMaxPacket bytes); returns that length.
size_t encode_rtc(const Rtc &r, uint8_t *out);

struct FcResponse {
    uint16_t dstid = 0;
    uint16_t srcid = 0;
    uint16_t seqnum = 0;
    uint16_t pkt_cnt = 0;
    uint32_t byt_cnt = 0;
};
std::optional<FcResponse> decode_fc_response(const uint8_t *p, size_t n);
size_t encode_fc_response(const FcResponse &r, uint8_t *out);  // 16 bytes

struct FcAck {
    uint16_t dstid = 0;
    uint16_t srcid = 0;
    uint16_t seqnum = 0;
    uint16_t ndpcid = 0;
    uint16_t ndseqid = 0;
    uint16_t pkt_cnt = 0;
    uint32_t byt_cnt = 0;
};
std::optional<FcAck> decode_fc_ack(const uint8_t *p, size_t n);

struct IqHeader {
    bool eob = false;
    bool timed = false;
    uint16_t payload_length = 0;
    uint16_t pcid = 0;
    uint16_t seqid = 0;
    uint64_t time = 0;
};
std::optional<IqHeader> decode_iq(const uint8_t *p, size_t n);
size_t encode_iq(const IqHeader &h, uint8_t *out);  // writes 8 or 16 bytes, returns that

}  // namespace boardsim::ecpri
