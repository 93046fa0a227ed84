#include "loopback.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ecpri_test {

namespace {

// Position of the running case among all registered cases of the program, whatever filter
// selected it, so that it is the same in every process that runs one case.
int running_test_ordinal() {
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    const testing::TestInfo *current = unit.current_test_info();
    if (current == nullptr) {
        throw std::logic_error("loopback_pair_for_test outside a test case");
    }
    int ordinal = 0;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite &suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            ++ordinal;
            const testing::TestInfo &info = *suite.GetTestInfo(t);
            if (std::string(info.test_suite_name()) == current->test_suite_name() &&
                std::string(info.name()) == current->name()) {
                return ordinal;
            }
        }
    }
    throw std::logic_error("running test case not registered");
}

}  // namespace

LoopbackPair loopback_pair_for_test(uint8_t area) {
    const int ordinal = running_test_ordinal();
    if (ordinal > 254) {
        throw std::length_error("more test cases than loopback pairs in one area");
    }
    return loopback_pair(area, static_cast<uint8_t>(ordinal));
}

}  // namespace ecpri_test
