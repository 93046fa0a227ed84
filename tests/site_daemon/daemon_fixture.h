// The daemon's threads' code run in the test process: the site controller's registers on a
// Modbus TCP server, the backend as a test backend, both on the test case's loopback pair.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "loopback.h"
#include "register_server.h"
#include "site_config.h"
#include "stdout_capture.h"
#include "test_backend.h"

namespace site_test {

// Loopback area of these tests: one per profile, since both programs run side by side.
inline constexpr uint8_t kArea = 149 + EMU_CHANNEL_PROFILE;

class DaemonUnitTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // What the code printed on stdout since the last call.
    std::string printed();
    // Waits until the backend holds `count` reports; returns them.
    std::vector<sitesim::BackendReport> reports(size_t count);

    ecpri_test::LoopbackPair pair_;
    std::unique_ptr<RegisterServer> mcu_;
    std::unique_ptr<sitesim::TestBackend> backend_;
    std::unique_ptr<ecpri_test::OutputCapture> out_;
    conf_table table_{};
};

// The events (type 2) among reports, as ids.
std::vector<int> event_ids(const std::vector<sitesim::BackendReport> &reports);

}  // namespace site_test
