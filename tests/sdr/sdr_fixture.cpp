#include "sdr_fixture.h"

#include <stdio.h>

#include "built_library.h"
#include "network_namespace.h"
#include "stdout_capture.h"

namespace sdrtest {

namespace {

// Many checks here run while the library's stdout is captured: every failure is also written
// to stderr, where no capture hides it.
class FailuresToStderr : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult &r) override {
        if (r.failed()) {
            fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                    r.summary());
        }
    }
};

const bool failures_to_stderr = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailuresToStderr);
    return true;
}();

}  // namespace

const sdrhost::SdrLibrary &library() {
    return sdrhost::built_library();
}

const sdrhost::SdrCalls &sdr() {
    return library().calls();
}

std::unique_ptr<boardsim::Board> board_at_build_address(double frames_per_second) {
    boardsim::BoardConfig c;
    c.host_addr = ECPRI_HOST_ADDR;
    c.board_addr = ECPRI_BOARD_ADDR;
    auto board = std::make_unique<boardsim::Board>(c);
    boardsim::RxSourceConfig base;
    base.frames_per_second = frames_per_second;
    board->rx_source(0).follow_radio_commands(true, base);
    return board;
}

void SdrCallTest::SetUp() {
    ASSERT_TRUE(library().ok()) << library().error();
    const std::string failure = sdrhost::enter_own_network_namespace();
    ASSERT_EQ(failure, "");
}

void SdrCallTest::TearDown() {
    if (handle_ != nullptr) {
        ecpri_test::OutputCapture quiet;
        sdr().close(handle_);
        handle_ = nullptr;
    }
}

int32_t SdrCallTest::open_and_start(SDRStartParams p, const char *device_name) {
    // A stream-core check whose acknowledgement misses its 10 ms on a loaded machine (a
    // sanitizer run) stops the driver with -10; such a start is tried again on a new handle.
    constexpr int kAttempts = 3;
    int32_t rc = -10;
    for (int attempt = 0; attempt < kAttempts && rc == -10; ++attempt) {
        if (handle_ != nullptr) {
            ecpri_test::OutputCapture quiet;
            sdr().close(handle_);
        }
        handle_ = sdr().open("");
        if (handle_ == nullptr) {
            ADD_FAILURE() << "msdr_open gave no handle";
            return -12;
        }
        SDRStartParams q = p;
        ecpri_test::OutputCapture quiet;
        rc = sdr().set_default_start_params(handle_, &q, device_name);
    }
    return rc;
}

}  // namespace sdrtest
