// Every converter over every short block length and misalignment: the output equals the
// scalar model sample for sample (so the wide and the narrow path agree), nothing outside
// the converted bytes changes, and nothing past the whole units is read.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>

#include "conv_reference.h"

namespace conv_test {
namespace {

constexpr size_t kMaxBytes = 200;
// Covers every offset of a block within 32 bytes, so both aligned and unaligned starts occur.
constexpr size_t kMisalignments = 32;
constexpr Bytes kGuard = 0xA5;

// Floats around full scale with the values that need care mixed in.
float random_sample(std::mt19937 &rng) {
    // Times 32768, the third to seventh entries are 2.5, 3.5, -2.5, 32767.5 and -32768.5: ties
    // that show the rounding direction, and the edges of the 16-bit range. The rest bring signed
    // zeros, overflow, infinities, NaN and a denormal.
    static const float kSpecial[] = {
        0.0f,
        -0.0f,
        2.5f / 32768.0f,
        3.5f / 32768.0f,
        -2.5f / 32768.0f,
        0.9999847412109375f,
        -1.0000152587890625f,
        1.5f,
        65536.0f,
        -65536.0f,
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::max(),
        -std::numeric_limits<float>::max(),
    };
    // Both bounds are included, so 16 of the 49 possible picks, about a third, choose a special
    // value.
    std::uniform_int_distribution<int> pick(0, 3 * std::size(kSpecial));
    size_t i = static_cast<size_t>(pick(rng));
    if (i < std::size(kSpecial)) {
        return kSpecial[i];
    }
    // Reaches a little past full scale on both sides, so ordinary samples get clipped too.
    return std::uniform_real_distribution<float>(-1.1f, 1.1f)(rng);
}

// Float input is written as whole samples, and up to three bytes left over at the end of len stay
// as they were. For the other kinds any byte pattern is a valid sample, so random bytes will do.
void fill_input(const Converter &c, Bytes *p, size_t len, std::mt19937 &rng) {
    if (c.in_kind == Kind::fc32) {
        for (size_t i = 0; i < len / 4; ++i) {
            write_float(p, i, random_sample(rng));
        }
    } else {
        for (size_t i = 0; i < len; ++i) {
            p[i] = static_cast<Bytes>(rng());
        }
    }
}

// Empty when buf holds guard bytes outside [at, at + n) and want[0..n) inside.
std::string mismatch(const Buffer &buf, size_t at, const Bytes *want, size_t n) {
    // Walks the whole buffer, not just the block, to catch stray writes on either side. With at =
    // 13 and n = 8, offsets 13 to 20 must equal want[0] to want[7], and offsets 12 and 21 must
    // still be 0xA5. The message counts from the block's start for an inside byte and from the
    // buffer's start for an outside one.
    for (size_t i = 0; i < buf.size(); ++i) {
        bool inside = i >= at && i < at + n;
        Bytes expected = inside ? want[i - at] : kGuard;
        if (buf.data()[i] != expected) {
            return std::string(inside ? "output byte " : "byte outside the block, offset ") +
                   std::to_string(inside ? i - at : i) + " is " + std::to_string(buf.data()[i]) +
                   ", expected " + std::to_string(expected);
        }
    }
    return {};
}

using LayoutParam = std::tuple<size_t, uint8_t>;  // converter index, byte-order flag

// Runs each test for one converter and one flag. The index refers to the order of converters().
class BlockLayout : public ::testing::TestWithParam<LayoutParam> {
  protected:
    const Converter &conv() const { return converters()[std::get<0>(GetParam())]; }
    uint8_t flag() const { return std::get<1>(GetParam()); }
};

TEST_P(BlockLayout, EveryLengthAndMisalignmentMatchesTheModelAndStaysInsideItsBlock) {
    const Converter &c = conv();
    std::mt19937 rng(1234);
    // Offsets go up to 31 and the room has 64 spare bytes, so at least 33 bytes remain behind the
    // longest block. A converter that overruns by a wide step is then reported by the guard check
    // instead of leaving the buffer.
    const size_t in_room = c.in_len(kMaxBytes) + 2 * kMisalignments;
    const size_t out_room = c.out_len(kMaxBytes) + 2 * kMisalignments;
    Buffer in_buf[2] = {Buffer(in_room), Buffer(in_room)};
    Buffer expected[2] = {Buffer(out_room), Buffer(out_room)};
    Buffer out_buf[2] = {Buffer(out_room), Buffer(out_room)};

    for (size_t len = 0; len <= kMaxBytes; ++len) {
        for (size_t in_mis = 0; in_mis < kMisalignments; ++in_mis) {
            // The second plane takes another misalignment than the first.
            Bytes *block[2] = {in_buf[0].data() + in_mis,
                               in_buf[1].data() + (in_mis + 13) % kMisalignments};
            for (int p = 0; p < c.n_in; ++p) {
                // Fills for kMaxBytes, not len, so real samples follow a short block and
                // converting too many of them would show in the output.
                fill_input(c, block[p], c.in_len(kMaxBytes), rng);
            }
            const Bytes *in[2] = {block[0], block[1]};
            Bytes *want[2] = {expected[0].data(), expected[1].data()};
            for (int p = 0; p < c.n_out; ++p) {
                // Bytes the model does not write keep the guard value, so the converter has to
                // leave the same bytes alone.
                std::memset(want[p], kGuard, out_room);
            }
            // The model gets only the whole units, while the converter below gets the full len and
            // must drop the remainder itself. One result serves all output offsets, since the
            // output must not depend on them.
            c.model(in, want, c.scale, c.whole(len), flag() == 1);

            for (size_t out_mis = 0; out_mis < kMisalignments; ++out_mis) {
                // The planes get different offsets, as on the input side, so a converter can't
                // rely on both sharing one alignment. For out_mis = 30 the second plane starts at
                // 37 % 32 = 5.
                const size_t at[2] = {out_mis, (out_mis + 7) % kMisalignments};
                Bytes *out[2] = {out_buf[0].data() + at[0], out_buf[1].data() + at[1]};
                for (int p = 0; p < c.n_out; ++p) {
                    std::memset(out_buf[p].data(), kGuard, out_room);
                }
                c.call(in, out, c.scale, len, flag());
                for (int p = 0; p < c.n_out; ++p) {
                    std::string fault = mismatch(out_buf[p], at[p], want[p], c.out_len(len));
                    ASSERT_EQ(fault, "") << "bytes " << len << ", input misalignment " << in_mis
                                         << ", output misalignment " << out_mis << ", plane " << p;
                }
            }
        }
    }
}

// A page that can be used with an inaccessible page on each side: a block placed against
// either fence faults on any access beyond it.
class FencedPage {
  public:
    FencedPage() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Reserves three inaccessible pages in a row and then opens only the middle one, which
        // guarantees that both neighbours are fences.
        void *m = mmap(nullptr, 3 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        base_ = static_cast<Bytes *>(m);
        if (mprotect(base_ + page_, page_, PROT_READ | PROT_WRITE) != 0) {
            throw std::runtime_error("mprotect failed");
        }
    }
    ~FencedPage() { munmap(base_, 3 * page_); }
    FencedPage(const FencedPage &) = delete;
    FencedPage &operator=(const FencedPage &) = delete;

    // The length must not exceed one page, or the block would begin in the lower fence. For 0 the
    // pointer is the fence itself, so even a single access faults.
    Bytes *block_ending_at_fence(size_t len) { return base_ + 2 * page_ - len; }
    Bytes *block_starting_at_fence() { return base_ + page_; }
    size_t size() const { return page_; }
    Bytes *usable() { return base_ + page_; }

  private:
    size_t page_ = 0;
    Bytes *base_ = nullptr;
};

// Nothing is compared here: the test passes if no call faults. If a unit were 8 bytes, a length of
// 13 would place a block of 8 against the fence while the converter is still told 13, so touching
// the other 5 would crash.
TEST_P(BlockLayout, NothingBeyondTheWholeUnitsIsTouched) {
    const Converter &c = conv();
    std::mt19937 rng(99);
    FencedPage in_page[2], out_page[2];
    for (auto &page : in_page) {
        // The whole page is filled once, so blocks at either end read prepared samples.
        fill_input(c, page.usable(), page.size(), rng);
    }
    for (size_t len = 0; len <= kMaxBytes; ++len) {
        // Each block ends where its whole units end, so the remainder of `len` lies beyond
        // the fence, and in the second round starts right after the lower fence.
        const size_t whole = c.whole(len);
        for (bool at_end : {true, false}) {
            const Bytes *in[2];
            Bytes *out[2];
            for (int p = 0; p < 2; ++p) {
                in[p] = at_end ? in_page[p].block_ending_at_fence(c.in_len(whole))
                               : in_page[p].block_starting_at_fence();
                out[p] = at_end ? out_page[p].block_ending_at_fence(c.out_len(whole))
                                : out_page[p].block_starting_at_fence();
            }
            c.call(in, out, c.scale, len, flag());
        }
    }
}

// Test names may hold only letters, digits and underscores and must be unique, hence the flag is
// appended to the converter's name.
std::string layout_name(const ::testing::TestParamInfo<LayoutParam> &info) {
    return std::string(converters()[std::get<0>(info.param)].name) + "_flag" +
           std::to_string(std::get<1>(info.param));
}

// The end of the range is excluded: indexes 0 to 8 with two flags give 18 runs of each test. The 9
// has to follow the number of entries in converters(), or a new converter would go untested here.
INSTANTIATE_TEST_SUITE_P(AllConverters, BlockLayout,
                         ::testing::Combine(::testing::Range<size_t>(0, 9),
                                            ::testing::Values<uint8_t>(0, 1)),
                         layout_name);

// Only the flag value 1 swaps; every other value copies the byte order as it is.
TEST(ByteOrderFlag, OnlyOneSwaps) {
    std::mt19937 rng(7);
    constexpr size_t kBytes = 72;  // wide steps and a narrow unit for every converter
    for (const Converter &c : converters()) {
        Buffer in_buf[2] = {Buffer(c.in_len(kBytes)), Buffer(c.in_len(kBytes))};
        for (auto &b : in_buf) {
            fill_input(c, b.data(), b.size(), rng);
        }
        const Bytes *in[2] = {in_buf[0].data(), in_buf[1].data()};
        // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would
        // never end.
        for (int flag = 0; flag <= 255; ++flag) {
            Buffer got[2] = {Buffer(c.out_len(kBytes)), Buffer(c.out_len(kBytes))};
            Buffer want[2] = {Buffer(c.out_len(kBytes)), Buffer(c.out_len(kBytes))};
            Bytes *g[2] = {got[0].data(), got[1].data()};
            Bytes *w[2] = {want[0].data(), want[1].data()};
            c.call(in, g, c.scale, kBytes, static_cast<uint8_t>(flag));
            // The length goes to the model without c.whole(), so kBytes must be a whole number of
            // units for every converter.
            c.model(in, w, c.scale, kBytes, flag == 1);
            for (int p = 0; p < c.n_out; ++p) {
                ASSERT_EQ(std::memcmp(g[p], w[p], c.out_len(kBytes)), 0)
                    << c.name << " flag " << flag << " plane " << p;
            }
        }
    }
}

// The 16-bit plane converters move values unchanged whatever scale they are given.
TEST(PlaneConverters, ScaleIsNotApplied) {
    std::mt19937 rng(8);
    constexpr size_t kBytes = 72;
    for (const char *name :
         {"ectype_conv_1chn_sc16_2chn_sc16", "ectype_conv_2chn_sc16_1chn_sc16"}) {
        const Converter &c = converter(name);
        Buffer in_buf[2] = {Buffer(c.in_len(kBytes)), Buffer(c.in_len(kBytes))};
        for (auto &b : in_buf) {
            fill_input(c, b.data(), b.size(), rng);
        }
        const Bytes *in[2] = {in_buf[0].data(), in_buf[1].data()};
        Buffer want[2] = {Buffer(c.out_len(kBytes)), Buffer(c.out_len(kBytes))};
        Bytes *w[2] = {want[0].data(), want[1].data()};
        // The model runs once at scale 1 with swapping on, matching flag 1 in the calls below;
        // each scale must reproduce this one result.
        c.model(in, w, 1.0f, kBytes, true);
        // Any of these would show if it were applied: 0 would blank the samples, -1 negate them, 2
        // double them and 32767 overflow most of them.
        for (float scale : {0.0f, -1.0f, 2.0f, 32767.0f}) {
            Buffer got[2] = {Buffer(c.out_len(kBytes)), Buffer(c.out_len(kBytes))};
            Bytes *g[2] = {got[0].data(), got[1].data()};
            c.call(in, g, scale, kBytes, 1);
            for (int p = 0; p < c.n_out; ++p) {
                EXPECT_EQ(std::memcmp(g[p], w[p], c.out_len(kBytes)), 0)
                    << name << " scale " << scale << " plane " << p;
            }
        }
    }
}

}  // namespace
}  // namespace conv_test
