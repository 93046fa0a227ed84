// Building blocks of the converters: unaligned loads and stores, byte-shuffle masks and the
// sample conversions at wide (256-bit) and narrow (128-bit) width. A sample converts to the
// same value in either path: the integer steps are exact, and the one multiply (and, towards
// 16 bits, the one conversion to an integer) is the same IEEE operation at both widths.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "block_steps.h"

namespace ectype {

// ---- Loads and stores at any alignment ----

inline __m256i load256(const Bytes *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
inline __m128i load128(const Bytes *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline __m128i load64(const Bytes *p) {
    return _mm_loadu_si64(p);
}
// The same 16 bytes in both lanes.
inline __m256i load128x2(const Bytes *p) {
    return _mm256_broadcastsi128_si256(load128(p));
}
inline __m256 load256f(const Bytes *p) {
    return _mm256_loadu_ps(reinterpret_cast<const float *>(p));
}
inline __m128 load128f(const Bytes *p) {
    return _mm_loadu_ps(reinterpret_cast<const float *>(p));
}

inline void store256(Bytes *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}
inline void store256(Bytes *p, __m256 v) {
    _mm256_storeu_ps(reinterpret_cast<float *>(p), v);
}
inline void store128(Bytes *p, __m128 v) {
    _mm_storeu_ps(reinterpret_cast<float *>(p), v);
}
inline void store64(Bytes *p, __m128i v) {
    _mm_storeu_si64(p, v);
}

template <class Word>
inline Word load_word(const Bytes *p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

template <class Word>
inline void store_word(Bytes *p, Word w) {
    std::memcpy(p, &w, sizeof w);
}

// ---- Byte-shuffle masks (one 128-bit lane; the wide path repeats it in both lanes) ----

struct LaneMask {
    alignas(16) std::array<int8_t, 16> index;
};

// Reverses the bytes inside every word of `word_bytes` bytes.
constexpr LaneMask word_reverse_mask(int word_bytes) {
    LaneMask m{};
    for (int i = 0; i < 16; ++i) {
        int base = i - i % word_bytes;
        m.index[i] = static_cast<int8_t>(base + (word_bytes - 1 - i % word_bytes));
    }
    return m;
}

// Places 32-bit word order[w] of the lane at word w, swapping the two bytes of each 16-bit
// value on the way when `swap16` is set.
constexpr LaneMask word32_order_mask(std::array<int, 4> order, bool swap16) {
    LaneMask m{};
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            m.index[4 * w + b] = static_cast<int8_t>(4 * order[w] + (swap16 ? (b ^ 1) : b));
        }
    }
    return m;
}

inline constexpr LaneMask kSwap16 = word_reverse_mask(2);

// Words 0, 2, 1, 3: in a lane of two frames (channel 0 and channel 1 sample of each) this
// gathers each channel's two samples, and it is its own inverse.
template <bool Swap>
inline constexpr LaneMask kPairChannels = word32_order_mask({0, 2, 1, 3}, Swap);

inline __m128i mask128(const LaneMask &m) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(m.index.data()));
}
inline __m256i mask256(const LaneMask &m) {
    return _mm256_broadcastsi128_si256(mask128(m));
}
inline __m256i mask256(const LaneMask &low, const LaneMask &high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(mask128(low)), mask128(high), 1);
}

// Moves 16-bit values values[e] of the lane into the upper half of 32-bit element e (the
// lower half zero), swapping their bytes when `swap16` is set: each element is then the
// value times 2^16.
constexpr LaneMask widen16_mask(std::array<int, 4> values, bool swap16) {
    LaneMask m{};
    for (int e = 0; e < 4; ++e) {
        m.index[4 * e] = -128;
        m.index[4 * e + 1] = -128;
        m.index[4 * e + 2] = static_cast<int8_t>(2 * values[e] + (swap16 ? 1 : 0));
        m.index[4 * e + 3] = static_cast<int8_t>(2 * values[e] + (swap16 ? 0 : 1));
    }
    return m;
}

// Widens the 16-bit values that `widen` (a widen16_mask in each lane) selects to 32-bit
// integers: times 2^16 when `Shifted`, else shifted back down to the values.
template <bool Shifted>
inline __m256i widen16(__m256i v, __m256i widen) {
    __m256i up = _mm256_shuffle_epi8(v, widen);
    if constexpr (Shifted) {
        return up;
    } else {
        return _mm256_srai_epi32(up, 16);
    }
}

template <bool Swap>
inline __m256i swap16(__m256i v) {
    if constexpr (Swap) {
        return _mm256_shuffle_epi8(v, mask256(kSwap16));
    } else {
        return v;
    }
}

template <bool Swap>
inline __m128i swap16(__m128i v) {
    if constexpr (Swap) {
        return _mm_shuffle_epi8(v, mask128(kSwap16));
    } else {
        return v;
    }
}

// Both 16-bit halves of a 32-bit word with their bytes swapped, when asked.
template <bool Swap>
inline uint32_t swap16_pair(uint32_t w) {
    if constexpr (Swap) {
        return ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu);
    } else {
        return w;
    }
}

// ---- 16-bit to float: exact conversion, then one rounded multiply ----
//
// A value times 2^16 converts to float exactly, and times scale * 2^-16 gives the very
// product value * scale, rounded once, whenever scale * 2^-16 is itself exact: for scale
// zero, infinite, NaN or of magnitude at least 2^-110. The wide path then skips the shift.

inline bool shift_folds_into(float scale) {
    return scale == 0.0f || !(__builtin_fabsf(scale) < 0x1p-110f);
}

template <bool Shifted>
inline __m256 wide_scale(float scale) {
    return _mm256_set1_ps(Shifted ? scale * 0x1p-16f : scale);
}

inline __m256 i32x8_to_floats(__m256i v, __m256 scale) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale);
}

// The four 16-bit values in the low half of v.
inline __m128 sc16x4_to_floats(__m128i v, __m128 scale) {
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepi16_epi32(v)), scale);
}

// ---- Float to 16-bit: multiply, round to nearest even, then pack with saturation ----
//
// Products are first limited to 32,767 so that a large positive product (or +inf) saturates
// to 32,767 instead of turning into the conversion's overflow value -2^31; the limit is the
// first operand of min, which returns its second operand for NaN, so NaN still converts to
// -2^31 and packs to -32,768. The multiply and the conversion round by the thread's rounding
// mode, which NearestRounding holds at round-to-nearest while a converter runs.

constexpr float kTopSample = 32767.0f;

inline __m256i products_to_i32(__m256 x, __m256 scale) {
    return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_set1_ps(kTopSample), _mm256_mul_ps(x, scale)));
}

inline __m128i products_to_i32(__m128 x, __m128 scale) {
    return _mm_cvtps_epi32(_mm_min_ps(_mm_set1_ps(kTopSample), _mm_mul_ps(x, scale)));
}

// Sets round-to-nearest (ties to even) for a scope when the caller's thread has another
// rounding mode, and gives the caller its mode back; leaves the control word alone otherwise.
class NearestRounding {
  public:
    NearestRounding() : saved_(_mm_getcsr()) {
        if (changed()) {
            _mm_setcsr((saved_ & ~_MM_ROUND_MASK) | _MM_ROUND_NEAREST);
        }
    }
    ~NearestRounding() {
        if (changed()) {
            _mm_setcsr(saved_);
        }
    }
    NearestRounding(const NearestRounding &) = delete;
    NearestRounding &operator=(const NearestRounding &) = delete;

  private:
    bool changed() const { return (saved_ & _MM_ROUND_MASK) != _MM_ROUND_NEAREST; }
    unsigned int saved_;
};

// Four floats to four saturated 16-bit values in the low half of the result.
inline __m128i floats4_to_sc16(__m128 x, __m128 scale) {
    __m128i i = products_to_i32(x, scale);
    return _mm_packs_epi32(i, i);
}

}  // namespace ectype
