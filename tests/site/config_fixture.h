// Runs the configuration loader on a document built in the test and collects what it prints.
#pragma once

#include <json-c/json.h>

#include <functional>
#include <string>
#include <vector>

#include "site_config.h"

namespace site_test {

// The full test configuration of the build's channel profile (testbed/site).
std::string profile_config_path();

// The profile's full configuration, parsed, changed by `edit`, written to a file of its own.
std::string edited_config(const std::function<void(json_object *root)> &edit);

// A file holding `text` as it stands.
std::string config_file(const std::string &text);

// Loads `path` into a table prefilled with `prefill` and the settings reset to 0; returns the
// lines printed on stdout.
std::vector<std::string> load(const std::string &path, conf_table &table,
                              const conf_table &prefill = {});

// The sub-object of a top-level key.
json_object *key_of(json_object *root, const char *key);

}  // namespace site_test
