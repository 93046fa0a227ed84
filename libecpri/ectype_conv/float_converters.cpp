// Converters between 16-bit packet samples and 32-bit float samples.
#include "ecpri_driver.h"

#include "block_steps.h"
#include "simd_lanes.h"

namespace ectype {
namespace {

// One sc16 block to one fc32 block; pos counts input bytes.
template <bool Swap, bool Shifted>
void sc16_to_fc32(const Bytes *in, Bytes *out, float scale, size_t bytes) {
    const __m256 s8 = wide_scale<Shifted>(scale);
    const __m128 s4 = _mm_set1_ps(scale);
    // Each 16 input bytes sit in both lanes; the low lane widens values 0-3, the high 4-7.
    const __m256i widen =
        mask256(widen16_mask({0, 1, 2, 3}, Swap), widen16_mask({4, 5, 6, 7}, Swap));
    for_each_step<32, 8>(
        bytes,
        [&](size_t pos) {
            for (size_t half = 0; half < 32; half += 16) {
                __m256i v = widen16<Shifted>(load128x2(in + pos + half), widen);
                store256(out + 2 * (pos + half), i32x8_to_floats(v, s8));
            }
        },
        [&](size_t pos) {
            store128(out + 2 * pos, sc16x4_to_floats(swap16<Swap>(load64(in + pos)), s4));
        });
}

// One fc32 block to one sc16 block; pos counts output bytes.
template <bool Swap>
void fc32_to_sc16(const Bytes *in, Bytes *out, float scale, size_t bytes) {
    const __m256 s8 = _mm256_set1_ps(scale);
    const __m128 s4 = _mm_set1_ps(scale);
    for_each_step<32, 8>(
        bytes,
        [&](size_t pos) {
            __m256i a = products_to_i32(load256f(in + 2 * pos), s8);
            __m256i b = products_to_i32(load256f(in + 2 * pos + 32), s8);
            // packs works per lane: a0-3 b0-3 | a4-7 b4-7; put the halves back in order.
            __m256i v = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
            store256(out + pos, swap16<Swap>(v));
        },
        [&](size_t pos) {
            store64(out + pos, swap16<Swap>(floats4_to_sc16(load128f(in + 2 * pos), s4)));
        });
}

// Two-channel frames to two fc32 planes; pos counts input bytes (and bytes of each plane).
template <bool Swap, bool Shifted>
void frames_to_fc32_planes(const Bytes *in, Bytes *out0, Bytes *out1, float scale, size_t bytes) {
    const __m256 s8 = wide_scale<Shifted>(scale);
    const __m128 s4 = _mm_set1_ps(scale);
    // Each lane holds two frames, I0 Q0 I1 Q1 I0 Q0 I1 Q1: channel 0 is values 0, 1, 4, 5.
    const __m256i widen0 = mask256(widen16_mask({0, 1, 4, 5}, Swap));
    const __m256i widen1 = mask256(widen16_mask({2, 3, 6, 7}, Swap));
    for_each_step<32, 8>(
        bytes,
        [&](size_t pos) {
            __m256i v = load256(in + pos);
            store256(out0 + pos, i32x8_to_floats(widen16<Shifted>(v, widen0), s8));
            store256(out1 + pos, i32x8_to_floats(widen16<Shifted>(v, widen1), s8));
        },
        [&](size_t pos) {
            __m128i f = _mm_castps_si128(sc16x4_to_floats(swap16<Swap>(load64(in + pos)), s4));
            store64(out0 + pos, f);
            store64(out1 + pos, _mm_unpackhi_epi64(f, f));
        });
}

// Two fc32 planes to two-channel frames; pos counts output bytes (and bytes of each plane).
template <bool Swap>
void fc32_planes_to_frames(const Bytes *in0, const Bytes *in1, Bytes *out, float scale,
                           size_t bytes) {
    const __m256 s8 = _mm256_set1_ps(scale);
    const __m128 s4 = _mm_set1_ps(scale);
    const __m256i pair = mask256(kPairChannels<Swap>);
    for_each_step<32, 8>(
        bytes,
        [&](size_t pos) {
            __m256i a = products_to_i32(load256f(in0 + pos), s8);
            __m256i b = products_to_i32(load256f(in1 + pos), s8);
            // packs per lane: a f, a f+1, b f, b f+1 (as 32-bit samples); interleave them.
            store256(out + pos, _mm256_shuffle_epi8(_mm256_packs_epi32(a, b), pair));
        },
        [&](size_t pos) {
            __m128 x = _mm_castsi128_ps(_mm_unpacklo_epi64(load64(in0 + pos), load64(in1 + pos)));
            store64(out + pos, swap16<Swap>(floats4_to_sc16(x, s4)));
        });
}

}  // namespace
}  // namespace ectype

using namespace ectype;

extern "C" {

void ectype_conv_1chn_sc16_1chn_fc32(const void *sc16_in0, void *fc32_out0, float scale,
                                     size_t bytes, uint8_t chg_iendian) {
    static constexpr decltype(&sc16_to_fc32<false, false>) kRun[2][2] = {
        {sc16_to_fc32<false, false>, sc16_to_fc32<false, true>},
        {sc16_to_fc32<true, false>, sc16_to_fc32<true, true>}};
    kRun[swap_asked(chg_iendian)][shift_folds_into(scale)](in_bytes(sc16_in0), out_bytes(fc32_out0),
                                                           scale, bytes);
}

void ectype_conv_1chn_fc32_1chn_sc16(const void *fc32_in0, void *sc16_out0, float scale,
                                     size_t bytes, uint8_t chg_oendian) {
    NearestRounding nearest;
    auto run = swap_asked(chg_oendian) ? fc32_to_sc16<true> : fc32_to_sc16<false>;
    run(in_bytes(fc32_in0), out_bytes(sc16_out0), scale, bytes);
}

void ectype_conv_1chn_sc16_2chn_fc32(const void *sc16_in0, void *fc32_out0, void *fc32_out1,
                                     float scale, size_t bytes, uint8_t chg_iendian) {
    static constexpr decltype(&frames_to_fc32_planes<false, false>) kRun[2][2] = {
        {frames_to_fc32_planes<false, false>, frames_to_fc32_planes<false, true>},
        {frames_to_fc32_planes<true, false>, frames_to_fc32_planes<true, true>}};
    kRun[swap_asked(chg_iendian)][shift_folds_into(scale)](in_bytes(sc16_in0), out_bytes(fc32_out0),
                                                           out_bytes(fc32_out1), scale, bytes);
}

void ectype_conv_2chn_fc32_1chn_sc16(const void *fc32_in0, const void *fc32_in1, void *sc16_out0,
                                     float scale, size_t bytes, uint8_t chg_oendian) {
    NearestRounding nearest;
    auto run = swap_asked(chg_oendian) ? fc32_planes_to_frames<true> : fc32_planes_to_frames<false>;
    run(in_bytes(fc32_in0), in_bytes(fc32_in1), out_bytes(sc16_out0), scale, bytes);
}

}  // extern "C"
