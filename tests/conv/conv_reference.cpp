/*
 * Works out, one value at a time, the output expected from each library converter, and pairs every
 * library call with its model in one table. A caller takes a row from the table, sizes its buffers
 * with the row's ratios, runs the call, and can run the model on the same input to compare. The
 * models fetch and store 16-bit values through the byte helpers, which settle byte order, and
 * leave the arithmetic to two conversion functions. The word-swap model moves bytes directly.
 * Nothing here changes after the table is built on first use.
 */
#include "conv_reference.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ecpri_driver.h"

namespace conv_test {

int16_t sc16_from_float(float x, float scale) {
    // The double product of two floats is exact; rounding it to float is the single-precision
    // multiply.
    const float product = static_cast<float>(static_cast<double>(x) * static_cast<double>(scale));
    // NaN has to go first: it compares false with both limits below and would reach the integer
    // cast, where the result is undefined.
    if (std::isnan(product)) {
        return INT16_MIN;
    }
    // The limit is applied before rounding. 32767.5 would otherwise round to 32768, which does not
    // fit in 16 bits.
    if (product >= 32767.0f) {
        return INT16_MAX;
    }
    if (product <= -32768.0f) {
        return INT16_MIN;
    }
    // Nearest, ties to even, by hand (independent of the rounding mode).
    double lower = std::floor(static_cast<double>(product));
    // Floor goes downwards for negatives too: -2.5 gives lower -3 and frac 0.5. A tiny negative
    // product gives lower -1 and frac about 1, so it ends at 0.
    double frac = product - lower;
    double r = lower;
    // On a tie only an odd lower moves up: 2.5 stays 2, -2.5 goes from -3 to -2. The test is
    // against 0 because fmod(-3, 2) is -1, not 1.
    if (frac > 0.5 || (frac == 0.5 && std::fmod(lower, 2.0) != 0.0)) {
        r = lower + 1.0;
    }
    return static_cast<int16_t>(r);
}

float float_from_sc16(int16_t v, float scale) {
    // A 16-bit integer times a 24-bit significand fits exactly in a double, so the cast is the
    // only rounding.
    return static_cast<float>(static_cast<double>(v) * static_cast<double>(scale));
}

uint16_t swap_bytes16(uint16_t v) {
    // The shifts work on int, and the cast drops the surplus high byte: 0x1234 becomes 0x123412,
    // then 0x3412.
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

// The index counts 16-bit values, not bytes. Building the value from single bytes makes it
// independent of alignment and host byte order; with swap set, bytes 12 34 read as 0x1234.
uint16_t read_u16(const Bytes *p, size_t index, bool swap) {
    const Bytes *b = p + 2 * index;
    uint16_t little = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return swap ? swap_bytes16(little) : little;
}

void write_u16(Bytes *p, size_t index, uint16_t v, bool swap) {
    if (swap) {
        v = swap_bytes16(v);
    }
    p[2 * index] = static_cast<Bytes>(v & 0xFF);
    p[2 * index + 1] = static_cast<Bytes>(v >> 8);
}

float read_float(const Bytes *p, size_t index) {
    float f;
    // memcpy allows any alignment and keeps the exact bit pattern, in the host's byte order.
    std::memcpy(&f, p + 4 * index, 4);
    return f;
}

void write_float(Bytes *p, size_t index, float v) {
    std::memcpy(p + 4 * index, &v, 4);
}

namespace {

int16_t read_i16(const Bytes *p, size_t index, bool swap) {
    return static_cast<int16_t>(read_u16(p, index, swap));
}

void write_i16(Bytes *p, size_t index, int16_t v, bool swap) {
    write_u16(p, index, static_cast<uint16_t>(v), swap);
}

// ---- Models, one per converter ----

void model_sc16_to_fc32(const Bytes *const *in, Bytes *const *out, float scale, size_t bytes,
                        bool swap) {
    // Dividing first drops an incomplete unit: 20 bytes give 2 units, so 8 values, and the last 4
    // bytes are ignored.
    for (size_t i = 0; i < bytes / 8 * 4; ++i) {
        write_float(out[0], i, float_from_sc16(read_i16(in[0], i, swap), scale));
    }
}

void model_fc32_to_sc16(const Bytes *const *in, Bytes *const *out, float scale, size_t bytes,
                        bool swap) {
    // Here the count refers to the 16-bit output, so 8 counted bytes consume 16 bytes of floats.
    for (size_t i = 0; i < bytes / 8 * 4; ++i) {
        write_i16(out[0], i, sc16_from_float(read_float(in[0], i), scale), swap);
    }
}

void model_frames_to_fc32(const Bytes *const *in, Bytes *const *out, float scale, size_t bytes,
                          bool swap) {
    for (size_t k = 0; k < bytes / 8; ++k) {
        for (size_t ch = 0; ch < 2; ++ch) {
            for (size_t iq = 0; iq < 2; ++iq) {
                // A frame holds two values for plane 0, then two for plane 1. With k = 1, ch = 1,
                // iq = 0, input value 6 goes to float 2 of plane 1.
                int16_t v = read_i16(in[0], 4 * k + 2 * ch + iq, swap);
                write_float(out[ch], 2 * k + iq, float_from_sc16(v, scale));
            }
        }
    }
}

void model_fc32_to_frames(const Bytes *const *in, Bytes *const *out, float scale, size_t bytes,
                          bool swap) {
    for (size_t k = 0; k < bytes / 8; ++k) {
        for (size_t ch = 0; ch < 2; ++ch) {
            for (size_t iq = 0; iq < 2; ++iq) {
                float x = read_float(in[ch], 2 * k + iq);
                write_i16(out[0], 4 * k + 2 * ch + iq, sc16_from_float(x, scale), swap);
            }
        }
    }
}

// The scale is ignored and the bits are moved unchanged. Only the frame side is swapped; the
// planes stay little-endian.
void model_frames_to_sc16(const Bytes *const *in, Bytes *const *out, float, size_t bytes,
                          bool swap) {
    for (size_t k = 0; k < bytes / 8; ++k) {
        for (size_t ch = 0; ch < 2; ++ch) {
            for (size_t iq = 0; iq < 2; ++iq) {
                uint16_t v = read_u16(in[0], 4 * k + 2 * ch + iq, swap);
                write_u16(out[ch], 2 * k + iq, v, false);
            }
        }
    }
}

void model_sc16_to_frames(const Bytes *const *in, Bytes *const *out, float, size_t bytes,
                          bool swap) {
    for (size_t k = 0; k < bytes / 8; ++k) {
        for (size_t ch = 0; ch < 2; ++ch) {
            for (size_t iq = 0; iq < 2; ++iq) {
                uint16_t v = read_u16(in[ch], 2 * k + iq, false);
                write_u16(out[0], 4 * k + 2 * ch + iq, v, swap);
            }
        }
    }
}

template <size_t W>
void model_word_swap(const Bytes *const *in, Bytes *const *out, float, size_t bytes, bool swap) {
    for (size_t w = 0; w < bytes / W; ++w) {
        for (size_t b = 0; b < W; ++b) {
            // Swapping reverses the bytes within each word: for W = 4, bytes 0 1 2 3 become 3 2 1
            // 0.
            out[0][W * w + b] = in[0][W * w + (swap ? W - 1 - b : b)];
        }
    }
}

}  // namespace

const std::vector<Converter> &converters() {
    // After the kind come the unit, the input ratio, the output ratio and the scale. An output
    // ratio of 1, 2 means 8 counted bytes give 4 bytes per plane. The lambdas capture nothing, so
    // they convert to plain function pointers.
    static const std::vector<Converter> table = {
        {"ectype_conv_1chn_sc16_1chn_fc32", 1, 1, Kind::sc16, 8, 1, 1, 2, 1, 1.0f / 32768.0f,
         [](const Bytes *const *in, Bytes *const *out, float s, size_t n, uint8_t f) {
             ectype_conv_1chn_sc16_1chn_fc32(in[0], out[0], s, n, f);
         },
         model_sc16_to_fc32},
        {"ectype_conv_1chn_fc32_1chn_sc16", 1, 1, Kind::fc32, 8, 2, 1, 1, 1, 32768.0f,
         [](const Bytes *const *in, Bytes *const *out, float s, size_t n, uint8_t f) {
             ectype_conv_1chn_fc32_1chn_sc16(in[0], out[0], s, n, f);
         },
         model_fc32_to_sc16},
        {"ectype_conv_1chn_sc16_2chn_fc32", 1, 2, Kind::sc16, 8, 1, 1, 1, 1, 1.0f / 32768.0f,
         [](const Bytes *const *in, Bytes *const *out, float s, size_t n, uint8_t f) {
             ectype_conv_1chn_sc16_2chn_fc32(in[0], out[0], out[1], s, n, f);
         },
         model_frames_to_fc32},
        {"ectype_conv_2chn_fc32_1chn_sc16", 2, 1, Kind::fc32, 8, 1, 1, 1, 1, 32768.0f,
         [](const Bytes *const *in, Bytes *const *out, float s, size_t n, uint8_t f) {
             ectype_conv_2chn_fc32_1chn_sc16(in[0], in[1], out[0], s, n, f);
         },
         model_fc32_to_frames},
        {"ectype_conv_1chn_sc16_2chn_sc16", 1, 2, Kind::sc16, 8, 1, 1, 1, 2, 1.0f,
         [](const Bytes *const *in, Bytes *const *out, float s, size_t n, uint8_t f) {
             // The cast cuts off any fraction of the scale; this row's 1.0 arrives as 1.
             ectype_conv_1chn_sc16_2chn_sc16(in[0], out[0], out[1], static_cast<int16_t>(s), n, f);
         },
         model_frames_to_sc16},
        {"ectype_conv_2chn_sc16_1chn_sc16", 2, 1, Kind::sc16, 8, 1, 2, 1, 1, 1.0f,
         [](const Bytes *const *in, Bytes *const *out, float s, size_t n, uint8_t f) {
             ectype_conv_2chn_sc16_1chn_sc16(in[0], in[1], out[0], static_cast<int16_t>(s), n, f);
         },
         model_sc16_to_frames},
        {"ectype_bswap_1chn_sc16_1chn_sc16", 1, 1, Kind::sc16, 2, 1, 1, 1, 1, 1.0f,
         [](const Bytes *const *in, Bytes *const *out, float, size_t n, uint8_t f) {
             ectype_bswap_1chn_sc16_1chn_sc16(in[0], out[0], n, f);
         },
         model_word_swap<2>},
        {"ectype_bswap_1chn_sc32_1chn_sc32", 1, 1, Kind::sc16, 4, 1, 1, 1, 1, 1.0f,
         [](const Bytes *const *in, Bytes *const *out, float, size_t n, uint8_t f) {
             ectype_bswap_1chn_sc32_1chn_sc32(in[0], out[0], n, f);
         },
         model_word_swap<4>},
        {"ectype_bswap_1chn_sc64_1chn_sc64", 1, 1, Kind::sc16, 8, 1, 1, 1, 1, 1.0f,
         [](const Bytes *const *in, Bytes *const *out, float, size_t n, uint8_t f) {
             ectype_bswap_1chn_sc64_1chn_sc64(in[0], out[0], n, f);
         },
         model_word_swap<8>},
    };
    return table;
}

const Converter &converter(const char *name) {
    for (const Converter &c : converters()) {
        if (std::strcmp(c.name, name) == 0) {
            return c;
        }
    }
    // An unknown name throws, so callers never get a null row to check for.
    throw std::invalid_argument(std::string("no converter ") + name);
}

Buffer::Buffer(size_t size)
    : mem_(static_cast<Bytes *>(std::aligned_alloc(64, (size + 64) / 64 * 64))), size_(size) {
    std::memset(mem_.get(), 0, (size + 64) / 64 * 64);
}

}  // namespace conv_test
