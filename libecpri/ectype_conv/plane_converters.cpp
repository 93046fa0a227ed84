// Converters between two-channel 16-bit frames and one 16-bit plane per channel.
#include "ecpri_driver.h"

#include "block_steps.h"
#include "simd_lanes.h"

namespace ectype {
namespace {

// Two-channel frames to two planes; pos counts input bytes, each plane gets half of them.
template <bool Swap>
void frames_to_sc16_planes(const Bytes *in, Bytes *out0, Bytes *out1, size_t bytes) {
    const __m256i pair = mask256(kPairChannels<Swap>);
    for_each_step<64, 8>(
        bytes,
        [&](size_t pos) {
            // Frames 0,1 | 4,5 and 2,3 | 6,7, so that one 64-bit unpack per plane puts the
            // channels' samples in order after pairing them inside each lane. They are blended
            // from loads of frames 0-3, 2-5 and 4-7: a blend, unlike a lane insert, leaves the
            // shuffle units (what this loop runs out of first) to the pairing and the unpacks.
            __m256i first = load256(in + pos);
            __m256i middle = load256(in + pos + 16);
            __m256i last = load256(in + pos + 32);
            __m256i x = _mm256_blend_epi32(first, middle, 0xF0);
            __m256i y = _mm256_blend_epi32(middle, last, 0xF0);
            x = _mm256_shuffle_epi8(x, pair);
            y = _mm256_shuffle_epi8(y, pair);
            store256(out0 + pos / 2, _mm256_unpacklo_epi64(x, y));
            store256(out1 + pos / 2, _mm256_unpackhi_epi64(x, y));
        },
        [&](size_t pos) {
            store_word(out0 + pos / 2, swap16_pair<Swap>(load_word<uint32_t>(in + pos)));
            store_word(out1 + pos / 2, swap16_pair<Swap>(load_word<uint32_t>(in + pos + 4)));
        });
}

// Two planes to two-channel frames; pos counts output bytes, each plane gives half of them.
template <bool Swap>
void sc16_planes_to_frames(const Bytes *in0, const Bytes *in1, Bytes *out, size_t bytes) {
    for_each_step<64, 8>(
        bytes,
        [&](size_t pos) {
            __m256i a = swap16<Swap>(load256(in0 + pos / 2));
            __m256i b = swap16<Swap>(load256(in1 + pos / 2));
            __m256i lo = _mm256_unpacklo_epi32(a, b);
            __m256i hi = _mm256_unpackhi_epi32(a, b);
            store256(out + pos, _mm256_permute2x128_si256(lo, hi, 0x20));
            store256(out + pos + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
        },
        [&](size_t pos) {
            store_word(out + pos, swap16_pair<Swap>(load_word<uint32_t>(in0 + pos / 2)));
            store_word(out + pos + 4, swap16_pair<Swap>(load_word<uint32_t>(in1 + pos / 2)));
        });
}

}  // namespace
}  // namespace ectype

using namespace ectype;

extern "C" {

// `scale` is part of the call for symmetry with the float converters and is not applied.
void ectype_conv_1chn_sc16_2chn_sc16(const void *sc16_in0, void *sc16_out0, void *sc16_out1,
                                     int16_t /*scale*/, size_t bytes, uint8_t chg_iendian) {
    auto run = swap_asked(chg_iendian) ? frames_to_sc16_planes<true> : frames_to_sc16_planes<false>;
    run(in_bytes(sc16_in0), out_bytes(sc16_out0), out_bytes(sc16_out1), bytes);
}

void ectype_conv_2chn_sc16_1chn_sc16(const void *sc16_in0, const void *sc16_in1, void *sc16_out0,
                                     int16_t /*scale*/, size_t bytes, uint8_t chg_oendian) {
    auto run = swap_asked(chg_oendian) ? sc16_planes_to_frames<true> : sc16_planes_to_frames<false>;
    run(in_bytes(sc16_in0), in_bytes(sc16_in1), out_bytes(sc16_out0), bytes);
}

}  // extern "C"
