// Shared by the daemon program's end-to-end cases: the root check that the namespaces need,
// and configurations of the profile's test file.
#pragma once

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <unistd.h>

#include "site_run.h"

namespace siterun {

// The namespaces need root, as CI runs.
class SiteCase : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root for its network and PID namespaces";
        }
    }
};

// The profile's test configuration with every channel and the alarm polls switched off.
inline std::string quiet_config(const std::function<void(json_object *root)> &edit = {}) {
    return config_file(SITE_CONFIG, [&](json_object *root) {
        all_channels_off(root);
        set_key(root, "Alarm_RET", "State", "OFF");
        if (edit) {
            edit(root);
        }
    });
}

}  // namespace siterun
