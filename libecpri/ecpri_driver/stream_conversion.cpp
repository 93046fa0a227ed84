// Conversion dispatch of the IQ streamers: runs the sample converter of a conversion mode
// between a packet's sample bytes and the caller's buffers.
//
// FC32X1 (one caller buffer of float I/Q pairs against the packet's 16-bit I/Q samples) uses
// the single-channel float converters: every 16-bit sample of the packet, whichever board
// channel it belongs to, becomes one float pair in order, scaled like FC32X2. So the mode
// moves real converted samples, never raw buffer contents, and reports caller bytes (two per
// packet byte), so that the streamers always advance.
#include <string.h>

#include "ecpri_driver.h"

namespace {

constexpr float kToFloat = 3.0517578125e-05f;  // 1 / 32768
constexpr float kToInt16 = 32768.0f;
constexpr uint8_t kSwap = 1;  // the packet side is big-endian

unsigned char *caller_at(void **buffers, int index, uint32_t offset) {
    return static_cast<unsigned char *>(buffers[index]) + offset;
}

}  // namespace

extern "C" {

void rxstrm_tpye_convertor(int32_t *ret, conv_mode conv_mode, void **indata_buff,
                           uint32_t indata_offset, unsigned char **outdata_buff,
                           uint16_t outdata_offset, uint32_t buff_counter) {
    const unsigned char *pkt = *outdata_buff + outdata_offset;
    unsigned char *out0 = caller_at(indata_buff, 0, indata_offset);
    const int32_t n = static_cast<int32_t>(buff_counter);
    switch (conv_mode) {
        case SC16X1:
            ectype_bswap_1chn_sc16_1chn_sc16(pkt, out0, buff_counter, kSwap);
            *ret = n;
            break;
        case SC32X1:
            ectype_bswap_1chn_sc32_1chn_sc32(pkt, out0, buff_counter, kSwap);
            *ret = n;
            break;
        case SC64X1:
            ectype_bswap_1chn_sc64_1chn_sc64(pkt, out0, buff_counter, kSwap);
            *ret = n;
            break;
        case FC32X2:
            ectype_conv_1chn_sc16_2chn_fc32(pkt, out0, caller_at(indata_buff, 1, indata_offset),
                                            kToFloat, buff_counter, kSwap);
            *ret = n;
            break;
        case FC32X1:
            ectype_conv_1chn_sc16_1chn_fc32(pkt, out0, kToFloat, buff_counter, kSwap);
            *ret = n * 2;
            break;
        case SC16X2:
            ectype_conv_1chn_sc16_2chn_sc16(pkt, out0, caller_at(indata_buff, 1, indata_offset), 1,
                                            buff_counter, kSwap);
            *ret = n / 2;
            break;
        default:
            memcpy(out0, pkt, buff_counter);
            *ret = n;
            break;
    }
}

void txstrm_tpye_convertor(int32_t *ret, conv_mode conv_mode, void **indata_buff,
                           uint32_t indata_offset, unsigned char **outdata_buff,
                           uint16_t outdata_offset, uint32_t buff_counter) {
    unsigned char *pkt = *outdata_buff + outdata_offset;
    const unsigned char *in0 = caller_at(indata_buff, 0, indata_offset);
    const int32_t n = static_cast<int32_t>(buff_counter);
    switch (conv_mode) {
        case SC16X1:
            ectype_bswap_1chn_sc16_1chn_sc16(in0, pkt, buff_counter, kSwap);
            *ret = n;
            break;
        case SC32X1:
            ectype_bswap_1chn_sc32_1chn_sc32(in0, pkt, buff_counter, kSwap);
            *ret = n;
            break;
        case SC64X1:
            ectype_bswap_1chn_sc64_1chn_sc64(in0, pkt, buff_counter, kSwap);
            *ret = n;
            break;
        case FC32X2:
            ectype_conv_2chn_fc32_1chn_sc16(in0, caller_at(indata_buff, 1, indata_offset), pkt,
                                            kToInt16, buff_counter, kSwap);
            *ret = n;
            break;
        case FC32X1:
            ectype_conv_1chn_fc32_1chn_sc16(in0, pkt, kToInt16, buff_counter, kSwap);
            *ret = n * 2;
            break;
        case SC16X2:
            ectype_conv_2chn_sc16_1chn_sc16(in0, caller_at(indata_buff, 1, indata_offset), pkt, 1,
                                            buff_counter, kSwap);
            *ret = n / 2;
            break;
        default:
            memcpy(pkt, in0, buff_counter);
            *ret = n;
            break;
    }
}

}  // extern "C"
