// Plain scalar model of the sample converters, written apart from the library, and a table
// that describes each converter's blocks so that one test can drive all nine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace conv_test {

using Bytes = unsigned char;

// Float to 16-bit: single-precision product, nearest with ties to even, saturation; NaN
// gives -32768.
int16_t sc16_from_float(float x, float scale);
// 16-bit to float: the product rounded once to single precision.
float float_from_sc16(int16_t v, float scale);

uint16_t swap_bytes16(uint16_t v);
uint16_t read_u16(const Bytes *p, size_t index, bool swap);
void write_u16(Bytes *p, size_t index, uint16_t v, bool swap);
float read_float(const Bytes *p, size_t index);
void write_float(Bytes *p, size_t index, float v);

enum class Kind { sc16, fc32 };

// One converter: its planes, what `bytes` counts and how each plane's size follows from it,
// the call and the model.
struct Converter {
    const char *name;
    int n_in;
    int n_out;
    Kind in_kind;
    size_t unit;  // smallest unit of counted bytes
    size_t in_num, in_den;
    size_t out_num, out_den;
    float scale;  // the streamers' scale for this converter
    void (*call)(const Bytes *const *in, Bytes *const *out, float scale, size_t bytes,
                 uint8_t flag);
    // Writes the expected output of `bytes` counted bytes (whole units only).
    void (*model)(const Bytes *const *in, Bytes *const *out, float scale, size_t bytes, bool swap);

    size_t in_len(size_t counted) const { return counted * in_num / in_den; }
    size_t out_len(size_t counted) const { return counted * out_num / out_den; }
    size_t whole(size_t bytes) const { return bytes / unit * unit; }
};

const std::vector<Converter> &converters();
const Converter &converter(const char *name);

// A 64-byte aligned, zero-filled byte buffer.
class Buffer {
  public:
    explicit Buffer(size_t size);
    Bytes *data() { return mem_.get(); }
    const Bytes *data() const { return mem_.get(); }
    size_t size() const { return size_; }

  private:
    struct Free {
        void operator()(Bytes *p) const { std::free(p); }
    };
    std::unique_ptr<Bytes, Free> mem_;
    size_t size_;
};

}  // namespace conv_test
