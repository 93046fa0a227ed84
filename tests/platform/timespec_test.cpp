/*
 * Checks timespec arithmetic, comparison and millisecond conversion, mostly where a carry or a
 * negative time is involved. Results are expected with nanoseconds from 0 to 999999999, the sign
 * being carried by the seconds alone.
 */
#include "timespec.h"

#include <gtest/gtest.h>

namespace {

struct timespec ts(long s, long ns) {
    struct timespec t;
    t.tv_sec = s;
    t.tv_nsec = ns;
    return t;
}

void expect_ts(struct timespec t, long s, long ns) {
    EXPECT_EQ(t.tv_sec, s);
    EXPECT_EQ(t.tv_nsec, ns);
}

// Seconds round down: -1500000000 ns becomes -2 s plus 500000000 ns.
TEST(Timespec, NormaliseCarriesBothWays) {
    struct Case {
        long s, ns, want_s, want_ns;
    } cases[] = {
        {0, 0, 0, 0},          {1, 1500000000, 2, 500000000},   {0, 3000000001, 3, 1},
        {2, -1, 1, 999999999}, {0, -1500000000, -2, 500000000}, {-1, 0, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.s << "s " << c.ns << "ns");
        expect_ts(timespec_normalise(ts(c.s, c.ns)), c.want_s, c.want_ns);
    }
}

TEST(Timespec, AddAndSubCarry) {
    expect_ts(timespec_add(ts(1, 600000000), ts(0, 500000000)), 2, 100000000);
    expect_ts(timespec_sub(ts(1, 100000000), ts(0, 200000000)), 0, 900000000);
    expect_ts(timespec_sub(ts(0, 0), ts(0, 1)), -1, 999999999);
    expect_ts(timespec_add(ts(-1, 999999999), ts(0, 1)), 0, 0);
}

TEST(Timespec, GreaterThan) {
    EXPECT_TRUE(timespec_gt(ts(1, 0), ts(0, 999999999)));
    EXPECT_FALSE(timespec_gt(ts(1, 0), ts(1, 0)));
    EXPECT_TRUE(timespec_gt(ts(0, 1), ts(0, 0)));
    // The operands need not be normalised: -1 ns is later than -1 s, and below 1.5 s beats 1.4 s
    // despite its smaller seconds field.
    EXPECT_FALSE(timespec_gt(ts(-1, 0), ts(0, -1)));
    EXPECT_TRUE(timespec_gt(ts(0, 1500000000), ts(1, 400000000)));
}

TEST(Timespec, Milliseconds) {
    expect_ts(timespec_from_ms(1234), 1, 234000000);
    expect_ts(timespec_from_ms(-1), -1, 999000000);
    expect_ts(timespec_from_ms(-1500), -2, 500000000);
    EXPECT_EQ(timespec_to_ms(ts(1, 234999999)), 1234);
    EXPECT_EQ(timespec_to_ms(ts(-2, 500000000)), -1500);
    // Conversion rounds down, not towards zero, so -1 ns gives -1 ms.
    EXPECT_EQ(timespec_to_ms(ts(0, -1)), -1);
    EXPECT_EQ(timespec_to_ms(timespec_from_ms(987654321)), 987654321);
}

}  // namespace
