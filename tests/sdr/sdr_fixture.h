// Fixtures of the SDR call tests: libsdrtarvo loaded as a host loads it (dlopen, dlsym), and
// the simulated board on the build's board address, in a network namespace of the test's own
// (the SDR calls start the driver on the fixed addresses of the build).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board_sim.h"
#include "host_session.h"
#include "sdr_calls.h"
#include "stdout_capture.h"

namespace sdrtest {

// The library, loaded once per test program.
const sdrhost::SdrCalls &sdr();
const sdrhost::SdrLibrary &library();

// The simulated board at the build's board address, its RX source following the host's
// radio commands at `frames_per_second` (0: as fast as the socket takes them).
std::unique_ptr<boardsim::Board> board_at_build_address(double frames_per_second = 0);

// A test in its own network namespace, where a handle can be started against the board.
class SdrCallTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Opens a handle and runs the start parameters on it; the handle is closed at the end of
    // the test unless the test closed it (then it sets handle_ to nullptr).
    int32_t open_and_start(SDRStartParams p = sdrhost::nominal_params(),
                           const char *device_name = "");

    RavarOVIState *handle_ = nullptr;
};

// What `f` prints on stdout. Assertions made after it keep their messages visible.
template <typename F>
std::string printed_by(F &&f) {
    ecpri_test::OutputCapture out;
    f();
    return out.take();
}

// The bytes each plane of a call carries for `samples` complex float samples.
inline uint32_t plane_bytes(uint32_t samples) {
    return samples * 8;
}

}  // namespace sdrtest
