/*
 * Damages one outgoing datagram in place, according to its wire format and the fault kind. mutate
 * filters out tiny datagrams and delivery faults, then hands over to the function for the format,
 * which finds the field by its offset and changes it. The offsets come from the codecs' own layout
 * functions, so a change of layout there shows up here.
 */
#include "fault_mutations.h"

#include <algorithm>

#include "byte_order.h"
#include "ecpri_codec.h"
#include "etherbone_codec.h"

namespace boardsim {

namespace {

uint32_t or_default(uint32_t param, uint32_t fallback) {
    // A parameter of 0 means the default, so a fault cannot ask for the value 0 itself.
    return param ? param : fallback;
}

// Length of the eCPRI packet's fixed layout (header, ids, time value and the type's fields).
size_t ecpri_layout(const std::vector<uint8_t> &d) {
    const auto h = ecpri::decode_header(d.data(), d.size());
    if (!h) {
        // Without a readable header the whole datagram counts as layout, so a default Short still
        // cuts one byte.
        return d.size();
    }
    size_t body = 0;
    if (h->type == ecpri::kTypeRtc) {
        body = 16;
    } else if (h->type == ecpri::kTypeFc) {
        body = h->c_ack ? 16 : 8;
    }
    return ecpri::body_offset(h->timed) + body;
}

size_t etherbone_layout(const std::vector<uint8_t> &d) {
    return d.size() >= 12 ? etherbone::length_for(d[10], d[11]) : d.size();
}

// Offset of the sequence field: the RTC/FC seqnum, the IQ seqid.
size_t ecpri_seq_offset(const std::vector<uint8_t> &d) {
    const auto h = ecpri::decode_header(d.data(), d.size());
    if (h && h->type == ecpri::kTypeIq) {
        // The IQ seqid sits in the fixed part, before any time value; the other sequence numbers
        // open the body, at 8 or 16.
        return 6;
    }
    return h ? ecpri::body_offset(h->timed) : 8;
}

bool is_rtc_read_reply(const std::vector<uint8_t> &d, size_t e) {
    // Reads d[e + 11] unchecked: the caller must first know that the full control layout is
    // present.
    const uint8_t opcode = d[e + 11] & 0xF;
    return opcode == 2 || opcode == 3;
}

void add16(std::vector<uint8_t> &d, size_t at, uint32_t delta) {
    if (d.size() >= at + 2) {
        // The sum wraps at 16 bits, so 65535 plus 1 gives 0.
        put16(&d[at], static_cast<uint16_t>(get16(&d[at]) + delta));
    }
}

void resize(std::vector<uint8_t> &d, size_t n) {
    d.resize(n, 0);
}

void mutate_ecpri(FaultKind kind, uint32_t param, std::vector<uint8_t> &d) {
    const auto h = ecpri::decode_header(d.data(), d.size());
    const size_t e = h ? ecpri::body_offset(h->timed) : 8;
    // Requires the whole fixed layout, which covers the accesses from e + 10 to e + 15 below.
    const bool rtc = h && h->type == ecpri::kTypeRtc && d.size() >= e + 16;
    switch (kind) {
        case FaultKind::WrongSequence:
            add16(d, ecpri_seq_offset(d), or_default(param, 1));
            break;
        case FaultKind::WrongMagic:
            // The default 0x20 holds revision 16 in its upper seven bits, which decode_header
            // refuses.
            d[0] = static_cast<uint8_t>(or_default(param, 0x20));
            break;
        case FaultKind::WrongIds:
            if (d.size() >= 6) {
                put16(&d[4], static_cast<uint16_t>(or_default(param, 0x0BAD)));
            }
            break;
        case FaultKind::Short:
            // Counts from the layout, not the datagram size, because padding would hide a small
            // cut: an untimed control packet of 32 bytes has a layout of 24 and shrinks to 23. The
            // minimum keeps a large parameter from growing it.
            resize(d, std::min<size_t>(d.size(), or_default(param, ecpri_layout(d) - 1)));
            break;
        case FaultKind::Long:
            resize(d, std::max<size_t>(d.size(), or_default(param, d.size() + 4)));
            break;
        case FaultKind::OverClaim:
            // Raises the claimed payload length and adds no bytes.
            add16(d, 2, or_default(param, 16));
            break;
        case FaultKind::UnknownType:
            // Bit 7 is the timed flag and is kept, so the layout stays the same.
            d[1] = static_cast<uint8_t>((d[1] & 0x80) | (or_default(param, 5) & 0x7F));
            break;
        case FaultKind::BadStatus:
            if (rtc) {
                // The high half of this byte holds the lowest address bits and must survive.
                d[e + 10] = static_cast<uint8_t>((d[e + 10] & 0xF0) | (or_default(param, 3) & 0xF));
            }
            break;
        case FaultKind::ReadbackMismatch:
            if (rtc && is_rtc_read_reply(d, e)) {
                // The mask is never 0, so the exclusive or is sure to change the value.
                put32(&d[e + 12], get32(&d[e + 12]) ^ or_default(param, 1));
            }
            break;
        default:
            break;
    }
}

void mutate_etherbone(FaultKind kind, uint32_t param, std::vector<uint8_t> &d) {
    switch (kind) {
        case FaultKind::WrongSequence:
            if (d.size() >= 16) {
                // Bytes 12 to 15 hold the first block's base, where a reply echoes the request's
                // base_ret as its sequence number.
                put32(&d[12], get32(&d[12]) + or_default(param, 1));
            }
            break;
        case FaultKind::WrongMagic:
            put16(&d[0], static_cast<uint16_t>(or_default(param, 0x4E6E)));
            break;
        case FaultKind::Short:
            resize(d, std::min<size_t>(d.size(), or_default(param, etherbone_layout(d) - 1)));
            break;
        case FaultKind::Long:
            resize(d, std::max<size_t>(d.size(), or_default(param, d.size() + 4)));
            break;
        case FaultKind::OverClaim:
            if (d.size() >= 12) {
                // Byte 10 is the write count; one more than the values present makes the packet
                // claim 4 bytes too many.
                d[10] = static_cast<uint8_t>(d[10] + or_default(param, 1));
            }
            break;
        case FaultKind::ReadbackMismatch:
            if (d.size() >= 20) {
                put32(&d[16], get32(&d[16]) ^ or_default(param, 1));
            }
            break;
        default:
            break;
    }
}

}  // namespace

bool is_delivery_fault(FaultKind kind) {
    switch (kind) {
        case FaultKind::Drop:
        case FaultKind::Delay:
        case FaultKind::Duplicate:
        case FaultKind::Reorder:
        case FaultKind::ForeignSource:
            return true;
        default:
            return false;
    }
}

void mutate(WireFormat format, FaultKind kind, uint32_t param, std::vector<uint8_t> &d) {
    // The minimum of 4 bytes covers the unchecked accesses to bytes 0 and 1 in both functions.
    if (d.size() < 4 || is_delivery_fault(kind)) {
        return;
    }
    if (format == WireFormat::Ecpri) {
        mutate_ecpri(kind, param, d);
    } else {
        mutate_etherbone(kind, param, d);
    }
}

}  // namespace boardsim
