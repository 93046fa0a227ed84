// Takes a fuzz input apart field by field. Reading past the end gives zeros (and empty byte
// runs), so every input decodes to something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

struct Bytes {
    const uint8_t *data;
    size_t size;
};

class InputReader {
  public:
    InputReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    size_t remaining() const { return size_ - pos_; }
    bool empty() const { return pos_ == size_; }

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) << 16 | u16(); }
    uint64_t u64() { return static_cast<uint64_t>(u32()) << 32 | u32(); }

    // The next n bytes, fewer at the end of the input.
    Bytes bytes(size_t n) {
        const size_t take = n < remaining() ? n : remaining();
        const Bytes b{data_ + pos_, take};
        pos_ += take;
        return b;
    }

    // A run of bytes preceded by its length in one byte: one datagram of a script.
    Bytes datagram() { return bytes(u8()); }

    Bytes rest() { return bytes(remaining()); }

    // Host-order raw bits of a value of type T (a double as it lies in memory), zeros past
    // the end.
    template <typename T>
    T raw() {
        T v{};
        const Bytes b = bytes(sizeof(T));
        memcpy(&v, b.data, b.size);
        return v;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace fuzz
