// Sample values: every 16-bit value through the float converters, the float values that need
// care through the 16-bit converters, and the board's frame examples.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "conv_reference.h"
#include "ecpri_driver.h"

namespace conv_test {
namespace {

// Both scales are powers of two, so scaling a 16-bit value by this one is exact: 32767 becomes
// 0.999969482421875. That is why the frame tests may compare floats with plain equality.
constexpr float kToFloat = 1.0f / 32768.0f;  // the receive streamer's scale
constexpr float kToSc16 = 32768.0f;          // the send streamer's scale

// Comparing bit patterns tells -0.0 from +0.0, which the == operator treats as equal.
uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// ---- 16-bit to float: all 65,536 values ----

// Value i of the test block, in the order the block holds them.
int16_t value_at(size_t i) {
    // Flipping the top bit makes the values ascend: index 0 gives -32768, 32768 gives 0 and 65535
    // gives 32767.
    return static_cast<int16_t>(static_cast<uint16_t>(i ^ 0x8000));
}

// Either byte order holds the same values at the same indices, so the expected floats do not
// depend on the flag.
std::vector<Bytes> every_sc16_value(bool big_endian) {
    std::vector<Bytes> block(2 * 65536);
    for (size_t i = 0; i < 65536; ++i) {
        write_u16(block.data(), i, static_cast<uint16_t>(value_at(i)), big_endian);
    }
    return block;
}

// Where value i of the input lands: output plane and float index.
struct Place {
    int plane;
    size_t index;
};

struct Sc16ToFloatCase {
    const char *name;
    // Maps an input index to its output position, so one loop can check converters with different
    // layouts.
    Place (*place)(size_t i);
};

const Sc16ToFloatCase kSc16ToFloat[] = {
    {"ectype_conv_1chn_sc16_1chn_fc32",
     [](size_t i) {
         return Place{0, i};
     }},
    {"ectype_conv_1chn_sc16_2chn_fc32",
     [](size_t i) {
         // Four consecutive inputs form a frame, the first two for plane 0 and the others for
         // plane 1. Input 6 gives plane 6 % 4 / 2 = 1 and float index 2 * 1 + 0 = 2.
         return Place{static_cast<int>(i % 4 / 2), 2 * (i / 4) + i % 2};
     }},
};

TEST(Sc16ToFloat, EveryValueConvertsToTheRoundedProductInBothPaths) {
    // Tiny and denormal scales, zero and a scale whose products overflow included.
    const float scales[] = {kToFloat, 1.0f,     0.1f, -7.3e-3f, 3.0e-9f, 1.0e-33f,
                            1.0e-35f, 1.0e-40f, 0.0f, -0.0f,    3.0e34f};
    for (const Sc16ToFloatCase &tc : kSc16ToFloat) {
        const Converter &c = converter(tc.name);
        for (uint8_t flag : {0, 1}) {
            // The block is big-endian exactly when the flag is 1, the flag value that asks the
            // converter to swap.
            const std::vector<Bytes> in_block = every_sc16_value(flag == 1);
            for (float scale : scales) {
                // Once as one block (wide path) and once a unit per call (narrow path).
                for (bool narrow : {false, true}) {
                    // Two planes are allocated in either case; the single-output converter leaves
                    // the second unused. For 131072 input bytes its one plane takes 262144 bytes,
                    // while each plane of the two-output converter takes 131072.
                    Buffer out[2] = {Buffer(c.out_len(in_block.size())),
                                     Buffer(c.out_len(in_block.size()))};
                    // The narrow run passes 8 bytes per call, so no call holds enough data for a
                    // wider step.
                    const size_t chunk = narrow ? c.unit : in_block.size();
                    for (size_t pos = 0; pos < in_block.size(); pos += chunk) {
                        const Bytes *in[1] = {in_block.data() + pos};
                        // The output offset has to follow the same ratio as the sizes: input
                        // position 8 is output byte 16 for the single-plane converter and byte 8
                        // in each plane for the other.
                        Bytes *o[2] = {out[0].data() + c.out_len(pos),
                                       out[1].data() + c.out_len(pos)};
                        c.call(in, o, scale, chunk, flag);
                    }
                    for (size_t i = 0; i < 65536; ++i) {
                        Place at = tc.place(i);
                        float got = read_float(out[at.plane].data(), at.index);
                        float want = float_from_sc16(value_at(i), scale);
                        // The bit comparison matters for the zero scales: 1 times -0.0 must give
                        // -0.0, not +0.0.
                        ASSERT_EQ(bits(got), bits(want))
                            << tc.name << " value " << value_at(i) << " scale " << scale << " flag "
                            << int(flag) << (narrow ? " narrow" : " wide");
                    }
                }
            }
        }
    }
}

// ---- Float to 16-bit: the values that need care ----

struct FloatCase {
    const char *what;
    float x;
    float scale;
    // The expected value before any byte swap. It has to hold in each rounding mode the test sets.
    int16_t want;
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The values sit on both sides of each decision: exact ties, the floats next to a tie, the
// saturation limits, and inputs that are infinite, NaN or denormal. A new row is picked up by both
// the converter test and the model test.
const FloatCase kFloatCases[] = {
    {"+0", 0.0f, 1.0f, 0},
    {"-0", -0.0f, 1.0f, 0},
    {"tie 0.5 to even", 0.5f, 1.0f, 0},
    {"tie 1.5 to even", 1.5f, 1.0f, 2},
    {"tie -0.5 to even", -0.5f, 1.0f, 0},
    {"tie -2.5 to even", -2.5f, 1.0f, -2},
    {"just below a tie", 2.4999998f, 1.0f, 2},
    {"just above a tie", 2.5000002f, 1.0f, 3},
    {"tie 32766.5 to even", 32766.5f, 1.0f, 32766},
    {"+32767.5 rounds up and saturates", 32767.5f, 1.0f, 32767},
    {"-32767.5 to even", -32767.5f, 1.0f, -32768},
    {"-32768.5 saturates", -32768.5f, 1.0f, -32768},
    {"+65536 saturates", 65536.0f, 1.0f, 32767},
    {"-65536 saturates", -65536.0f, 1.0f, -32768},
    {"+2^31 saturates", 2147483648.0f, 1.0f, 32767},
    {"-2^31 saturates", -2147483648.0f, 1.0f, -32768},
    {"largest float", std::numeric_limits<float>::max(), 1.0f, 32767},
    {"lowest float", std::numeric_limits<float>::lowest(), 1.0f, -32768},
    {"+inf", kInf, 1.0f, 32767},
    {"-inf", -kInf, 1.0f, -32768},
    {"NaN", kNaN, 1.0f, -32768},
    {"negative NaN", -kNaN, 1.0f, -32768},
    {"NaN from inf times 0", kInf, 0.0f, -32768},
    {"smallest denormal", std::numeric_limits<float>::denorm_min(), 1.0f, 0},
    {"negative denormal", -std::numeric_limits<float>::denorm_min(), 1.0f, 0},
    {"largest denormal", 1.1754942e-38f, 32768.0f, 0},
    // The product is taken in single precision: 28.868134 x 1.4722116 is 42.5000011 exactly
    // but 42.5 in single precision, which rounds to even.
    {"single-precision product", 0x1.cde3ep+4f, 0x1.78e2dcp+0f, 42},
    // The send streamer's scale.
    {"1.0 saturates", 1.0f, kToSc16, 32767},
    {"-1.0", -1.0f, kToSc16, -32768},
    {"0.5", 0.5f, kToSc16, 16384},
    {"1.5 saturates", 1.5f, kToSc16, 32767},
    {"1 - 2^-16 gives 32767.5", 0.9999847412109375f, kToSc16, 32767},
    {"2.5 / 32768 to even", 2.5f / 32768.0f, kToSc16, 2},
    {"3.5 / 32768 to even", 3.5f / 32768.0f, kToSc16, 4},
    {"one step", 1.0f / 32768.0f, kToSc16, 1},
    {"minus one step", -1.0f / 32768.0f, kToSc16, -1},
};

// Sets the thread's rounding mode for a scope.
class RoundingMode {
  public:
    // The old mode is stored by the initialiser before the body changes it; the other way round,
    // the destructor would restore the wrong mode.
    explicit RoundingMode(int mode) : saved_(std::fegetround()) { std::fesetround(mode); }
    // Running in the destructor restores the mode even when a failed ASSERT returns early from the
    // test.
    ~RoundingMode() { std::fesetround(saved_); }
    // A copy would restore the mode a second time, at some later point, so copying is ruled out.
    RoundingMode(const RoundingMode &) = delete;
    RoundingMode &operator=(const RoundingMode &) = delete;

  private:
    int saved_;
};

TEST(FloatToSc16, ValuesThatNeedCareInEveryPositionAndAnyRoundingMode) {
    constexpr size_t kBytes = 40;  // one wide step and one narrow unit
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    for (const char *name :
         {"ectype_conv_1chn_fc32_1chn_sc16", "ectype_conv_2chn_fc32_1chn_sc16"}) {
        const Converter &c = converter(name);
        for (const FloatCase &fc : kFloatCases) {
            // The count refers to output bytes. For 40 of them the single-plane converter reads 80
            // bytes, or 20 floats, and the two-plane one reads 40 bytes, or 10 floats, from each
            // plane.
            Buffer in_buf[2] = {Buffer(c.in_len(kBytes)), Buffer(c.in_len(kBytes))};
            for (auto &b : in_buf) {
                // Every position gets the same value, so a single expected result serves for all
                // 20 outputs, and a position handled differently stands out.
                for (size_t i = 0; i < c.in_len(kBytes) / 4; ++i) {
                    write_float(b.data(), i, fc.x);
                }
            }
            // The single-input converter uses only the first pointer.
            const Bytes *in[2] = {in_buf[0].data(), in_buf[1].data()};
            for (int mode : modes) {
                for (uint8_t flag : {0, 1}) {
                    Buffer out(kBytes);
                    Bytes *o[1] = {out.data()};
                    {
                        // The scope covers just the call and the mode check, so the value checks
                        // after it run in the mode the test started with.
                        RoundingMode rounding(mode);
                        c.call(in, o, fc.scale, kBytes, flag);
                        // This has to be read before the scope ends, because the destructor would
                        // hide a mode that the converter had changed.
                        ASSERT_EQ(std::fegetround(), mode) << name << " keeps the caller's mode";
                    }
                    for (size_t i = 0; i < kBytes / 2; ++i) {
                        // The output is read back in the byte order the flag asked for, so both
                        // flags share one expected value.
                        ASSERT_EQ(static_cast<int16_t>(read_u16(out.data(), i, flag == 1)), fc.want)
                            << name << ": " << fc.what << ", value " << i << ", flag " << int(flag)
                            << ", rounding mode " << mode;
                    }
                }
            }
        }
    }
}

// The test's own model agrees with the table above (it drives the layout tests).
TEST(FloatToSc16, ModelAgreesWithTheTable) {
    for (const FloatCase &fc : kFloatCases) {
        // EXPECT lets the loop go on, so one run lists every row on which the model and the table
        // disagree.
        EXPECT_EQ(sc16_from_float(fc.x, fc.scale), fc.want) << fc.what;
    }
}

// ---- The board's frame examples, across a whole packet ----

constexpr size_t kPacketBytes = 8176;  // 255 wide steps and 2 frames
// One frame in big-endian order: two values for plane 0, then two for plane 1. This is why the
// frame tests pass flag 1.
const Bytes kFrame[8] = {0x7F, 0xFF, 0x80, 0x00, 0x00, 0x01, 0xFF, 0xFF};
// These are 32767 / 32768 and -32768 / 32768, both exact in a float.
const float kFramePlane0[2] = {0.999969482421875f, -1.0f};
// One step up and one step down, 1 / 32768 and its negative, also exact.
const float kFramePlane1[2] = {3.0517578125e-05f, -3.0517578125e-05f};

std::vector<Bytes> packet_of_frames() {
    std::vector<Bytes> packet(kPacketBytes);
    // The packet size is a multiple of 8, so the copies end exactly at its end, after 1022 frames.
    for (size_t k = 0; k < kPacketBytes; k += 8) {
        std::memcpy(packet.data() + k, kFrame, 8);
    }
    return packet;
}

TEST(FrameExample, ReceiveToFloatPlanes) {
    std::vector<Bytes> packet = packet_of_frames();
    // Each frame gives a plane two floats, so 1022 frames need 2044 elements, which is the byte
    // count divided by 4.
    std::vector<float> p0(kPacketBytes / 4), p1(kPacketBytes / 4);
    ectype_conv_1chn_sc16_2chn_fc32(packet.data(), p0.data(), p1.data(), kToFloat, kPacketBytes, 1);
    for (size_t k = 0; k < kPacketBytes / 8; ++k) {
        ASSERT_EQ(p0[2 * k], kFramePlane0[0]) << "frame " << k;
        ASSERT_EQ(p0[2 * k + 1], kFramePlane0[1]) << "frame " << k;
        ASSERT_EQ(p1[2 * k], kFramePlane1[0]) << "frame " << k;
        ASSERT_EQ(p1[2 * k + 1], kFramePlane1[1]) << "frame " << k;
    }
}

TEST(FrameExample, SendFromFloatPlanes) {
    std::vector<float> p0(kPacketBytes / 4), p1(kPacketBytes / 4);
    for (size_t k = 0; k < kPacketBytes / 8; ++k) {
        // Eight bytes are the two floats that one frame takes from a plane.
        std::memcpy(&p0[2 * k], kFramePlane0, 8);
        std::memcpy(&p1[2 * k], kFramePlane1, 8);
    }
    std::vector<Bytes> packet(kPacketBytes);
    ectype_conv_2chn_fc32_1chn_sc16(p0.data(), p1.data(), packet.data(), kToSc16, kPacketBytes, 1);
    // Comparing whole packets checks value, position and byte order together. The scaling is exact
    // here, so 32767 / 32768 comes back as 32767.
    EXPECT_EQ(packet, packet_of_frames());
}

TEST(FrameExample, ReceiveToSc16Planes) {
    std::vector<Bytes> packet = packet_of_frames();
    std::vector<int16_t> p0(kPacketBytes / 4), p1(kPacketBytes / 4);
    ectype_conv_1chn_sc16_2chn_sc16(packet.data(), p0.data(), p1.data(), 1, kPacketBytes, 1);
    for (size_t k = 0; k < kPacketBytes / 8; ++k) {
        ASSERT_EQ(p0[2 * k], 32767) << "frame " << k;
        ASSERT_EQ(p0[2 * k + 1], -32768) << "frame " << k;
        ASSERT_EQ(p1[2 * k], 1) << "frame " << k;
        ASSERT_EQ(p1[2 * k + 1], -1) << "frame " << k;
    }
    std::vector<Bytes> back(kPacketBytes);
    // The planes just received are sent again, and the result must equal the original packet. This
    // shows that the two converters undo each other, including the byte swap.
    ectype_conv_2chn_sc16_1chn_sc16(p0.data(), p1.data(), back.data(), 1, kPacketBytes, 1);
    EXPECT_EQ(back, packet);
}

// Values with a period of seven samples, so every value meets every frame position of a
// packet's wide steps and its last two frames.
TEST(FrameExample, SendSameRuleAcrossAPacket) {
    const float x[7] = {1.0f, -1.0f, 0.5f, 1.5f, 0.9999847412109375f, 2.5f / 32768, 3.5f / 32768};
    // Expected results in the order of x: 1.5 times 32768 is 49152 and saturates, while the two
    // small values are ties that go to 2 and 4.
    const int16_t want[7] = {32767, -32768, 16384, 32767, 32767, 2, 4};
    std::vector<float> p0(kPacketBytes / 4), p1(kPacketBytes / 4);
    for (size_t i = 0; i < p0.size(); ++i) {
        p0[i] = x[i % 7];
        // Shifting the second plane by three makes the expected results of the two planes differ
        // at five of the seven positions in the cycle, so exchanged planes would be noticed.
        p1[i] = x[(i + 3) % 7];
    }
    std::vector<Bytes> packet(kPacketBytes);
    ectype_conv_2chn_fc32_1chn_sc16(p0.data(), p1.data(), packet.data(), kToSc16, kPacketBytes, 1);
    for (size_t k = 0; k < kPacketBytes / 8; ++k) {
        for (size_t iq = 0; iq < 2; ++iq) {
            size_t i = 2 * k + iq;
            // For k = 1 and iq = 1, i is 3: plane 0 is found at packet value 5 and plane 1 at
            // value 7.
            ASSERT_EQ(static_cast<int16_t>(read_u16(packet.data(), 4 * k + iq, true)), want[i % 7])
                << "frame " << k;
            ASSERT_EQ(static_cast<int16_t>(read_u16(packet.data(), 4 * k + 2 + iq, true)),
                      want[(i + 3) % 7])
                << "frame " << k;
        }
    }
}

TEST(WordSwapExample, ThirtyTwoBitWords) {
    const Bytes in[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    struct {
        uint8_t flag;
        Bytes want[8];
    } cases[] = {
        {1, {3, 2, 1, 0, 7, 6, 5, 4}},
        {0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {2, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto &tc : cases) {
        Bytes out[8] = {};
        // Flag 2 must copy just as flag 0 does; of the flags tried here only 1 reverses the bytes
        // in each word.
        ectype_bswap_1chn_sc32_1chn_sc32(in, out, sizeof in, tc.flag);
        EXPECT_EQ(std::memcmp(out, tc.want, 8), 0) << "flag " << int(tc.flag);
    }
}

}  // namespace
}  // namespace conv_test
