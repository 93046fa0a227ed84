// The scratch-value generator from a fresh process: its first values.
#include <gtest/gtest.h>

#include "ecpri_driver.h"

TEST(Uint32Rand, FirstValuesFromLoad) {
    EXPECT_EQ(uint32_rand(), 0x7FFFF159u);
    EXPECT_EQ(uint32_rand(), 0x3FFFF8ACu);
    EXPECT_EQ(uint32_rand(), 0x60000D0Fu);
    EXPECT_EQ(uint32_rand(), 0x30000687u);
}
