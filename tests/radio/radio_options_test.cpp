// The rru_boardsim options of the channel-core model.
#include <gtest/gtest.h>

#include "program_options.h"

namespace {

// Each option is given once with a value unlike its default, so an option that is parsed but not
// stored fails its own check.
TEST(RadioProgramOptions, ValuesReachTheModelSettings) {
    const auto o = boardsim::parse_options({"--radio", "--radio-fps", "2e6",
                                            "--radio-overrun-after", "40", "--radio-tx-events",
                                            "--radio-keep-sending", "--radio-no-late-report",
                                            "--drain-stale", "3", "--drain-non-packet"});
    EXPECT_TRUE(o.radio);
    EXPECT_EQ(o.radio_settings.rx_frames_per_second, 2e6);
    EXPECT_EQ(o.radio_settings.overrun_after_packets, 40u);
    EXPECT_TRUE(o.radio_settings.report_tx_events);
    EXPECT_TRUE(o.radio_settings.ignore_rx_stop);
    // This option works in the negative: it clears a setting that is true by default, as the empty
    // parse below shows.
    EXPECT_FALSE(o.radio_settings.report_late_command);
    EXPECT_EQ(o.drain.stale_iq, 3u);
    EXPECT_TRUE(o.drain.non_packet);

    const auto d = boardsim::parse_options({});
    EXPECT_FALSE(d.radio);
    EXPECT_TRUE(d.radio_settings.report_late_command);
    EXPECT_EQ(d.drain.stale_iq, 0u);
}

TEST(RadioProgramOptions, BadValuesAreRefusedByName) {
    // Three ways to go wrong: a negative count, text where a number belongs, and an option at the
    // end with no value after it.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--drain-stale", "-1"}, {"--radio-fps", "fast"}, {"--radio-overrun-after"}}) {
        try {
            boardsim::parse_options(args);
            ADD_FAILURE() << args[0] << " accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(args[0]), std::string::npos) << e.what();
        }
    }
    // The trailing space matters: without it "--radio-fps" alone would satisfy the search.
    EXPECT_NE(boardsim::usage().find("--radio "), std::string::npos);
}

}  // namespace
