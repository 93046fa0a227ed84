// Block copies that reverse the bytes of every 16-, 32- or 64-bit word when asked.
#include "ecpri_driver.h"

#include <cstring>

#include "block_steps.h"
#include "simd_lanes.h"

namespace ectype {
namespace {

// Copies a block of 16-, 32- or 64-bit words, either as it stands or with the bytes inside each
// word reversed. The exported calls differ in word size alone and hand over to copy_words. Without
// a swap that is one memcpy; otherwise 32-byte steps shuffle whole vectors and word-sized steps go
// through reverse_bytes.
template <class Word>
Word reverse_bytes(Word w) {
    if constexpr (sizeof(Word) == 2) {
        return __builtin_bswap16(w);
    } else if constexpr (sizeof(Word) == 4) {
        return __builtin_bswap32(w);
    } else {
        return __builtin_bswap64(w);
    }
}

template <class Word>
void copy_words(const void *in, void *out, size_t bytes, uint8_t flag) {
    // Rounded down to whole words, so a trailing part of a word is not written: 10 bytes of 32-bit
    // words copy 8.
    const size_t whole = bytes - bytes % sizeof(Word);
    if (whole == 0) {
        return;
    }
    if (!swap_asked(flag)) {
        std::memcpy(out, in, whole);
        return;
    }
    const Bytes *src = in_bytes(in);
    Bytes *dst = out_bytes(out);
    static constexpr LaneMask kReverse = word_reverse_mask(sizeof(Word));
    const __m256i mask = mask256(kReverse);
    // The shuffle moves bytes within each 16-byte half of the vector, which suffices because words
    // of 2, 4 or 8 bytes do not cross the halves.
    for_each_step<32, sizeof(Word)>(
        whole,
        [&](size_t pos) { store256(dst + pos, _mm256_shuffle_epi8(load256(src + pos), mask)); },
        [&](size_t pos) { store_word(dst + pos, reverse_bytes(load_word<Word>(src + pos))); });
}

}  // namespace
}  // namespace ectype

using namespace ectype;

extern "C" {

void ectype_bswap_1chn_sc16_1chn_sc16(const void *sc16_in0, void *sc16_out0, size_t bytes,
                                      uint8_t chg_endian) {
    copy_words<uint16_t>(sc16_in0, sc16_out0, bytes, chg_endian);
}

void ectype_bswap_1chn_sc32_1chn_sc32(const void *sc32_in0, void *sc32_out0, size_t bytes,
                                      uint8_t chg_endian) {
    copy_words<uint32_t>(sc32_in0, sc32_out0, bytes, chg_endian);
}

void ectype_bswap_1chn_sc64_1chn_sc64(const void *sc64_in0, void *sc64_out0, size_t bytes,
                                      uint8_t chg_endian) {
    copy_words<uint64_t>(sc64_in0, sc64_out0, bytes, chg_endian);
}

}  // extern "C"
