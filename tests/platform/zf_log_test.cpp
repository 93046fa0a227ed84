/*
 * Checks the logging library by catching its messages in memory instead of printing them. The
 * fixture hands the logger a callback that ends the text with a newline and copies line and tag
 * into a sink, which the tests then inspect. Output, level and tag prefix are set through free
 * functions and outlive a test, so the fixture puts them back afterwards.
 */
#include "zf_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Sink {
    std::vector<std::string> lines;
    std::vector<std::string> tags;
};

// Mirrors what a file output does: newline at the end position, text up to and with it.
void collect(const zf_log_message *msg, void *arg) {
    auto *sink = static_cast<Sink *>(arg);
    *msg->p = '\n';
    // The pointer pair is a half-open range, so p + 1 takes in the newline just stored at p.
    sink->lines.emplace_back(msg->buf, msg->p + 1);
    sink->tags.emplace_back(msg->tag_b, msg->tag_e);
}

class ZfLog : public testing::Test {
  protected:
    void SetUp() override { zf_log_set_output_v(ZF_LOG_PUT_STD, &sink_, collect); }
    void TearDown() override {
        // Drops the pointer to sink_, which dies with the fixture.
        zf_log_set_output_v(ZF_LOG_PUT_STD, nullptr, nullptr);
        zf_log_set_output_level(ZF_LOG_VERBOSE);
        zf_log_set_tag_prefix(nullptr);
    }
    Sink sink_;
};

TEST_F(ZfLog, MessageReachesCallbackWithLevelTagAndSource) {
    zf_log_set_tag_prefix("drv");
    zf_log_write_d("fn", "dir/file.c", 42, ZF_LOG_WARN, "tx", "value %d", 7);
    ASSERT_EQ(sink_.lines.size(), 1u);
    const std::string &line = sink_.lines[0];
    // Prefix and tag are joined by a dot, and the path is cut to its last part.
    EXPECT_NE(line.find("W drv.tx fn@file.c:42 value 7\n"), std::string::npos) << line;
    EXPECT_EQ(sink_.tags[0], "drv.tx");
}

TEST_F(ZfLog, MaskSelectsParts) {
    zf_log_set_output_v(ZF_LOG_PUT_MSG, &sink_, collect);
    ZF_LOGI("only %s", "text");
    ASSERT_EQ(sink_.lines.size(), 1u);
    EXPECT_EQ(sink_.lines[0], "only text\n");
}

TEST_F(ZfLog, LevelFilters) {
    zf_log_set_output_level(ZF_LOG_ERROR);
    ZF_LOGW("dropped");
    ZF_LOGE("kept");
    ASSERT_EQ(sink_.lines.size(), 1u);
    EXPECT_NE(sink_.lines[0].find("kept"), std::string::npos);
}

TEST_F(ZfLog, LongMessageIsCutAndLeavesRoomForNewline) {
    zf_log_set_output_v(ZF_LOG_PUT_MSG, &sink_, collect);
    // Twice the buffer size forces the cut. The expected length of ZF_LOG_BUF_SZ counts the
    // newline, so at most ZF_LOG_BUF_SZ - 1 characters of text survive.
    const std::string big(2 * ZF_LOG_BUF_SZ, 'x');
    zf_log_write(ZF_LOG_INFO, nullptr, "%s", big.c_str());
    ASSERT_EQ(sink_.lines.size(), 1u);
    EXPECT_EQ(sink_.lines[0].size(), static_cast<size_t>(ZF_LOG_BUF_SZ));
    EXPECT_EQ(sink_.lines[0].back(), '\n');
}

TEST_F(ZfLog, MemoryDump) {
    zf_log_set_output_v(ZF_LOG_PUT_MSG, &sink_, collect);
    const unsigned char bytes[] = {0x10, 0x02, 0xab};
    zf_log_write_mem(ZF_LOG_INFO, nullptr, bytes, sizeof(bytes), "pkt");
    ASSERT_EQ(sink_.lines.size(), 1u);
    EXPECT_EQ(sink_.lines[0], "pkt\n  10 02 ab\n");
}

}  // namespace
