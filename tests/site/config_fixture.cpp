/*
 * Writes configuration files to /tmp, runs the loader on a file through its global table pointer
 * and settings, and returns the printed output as lines, removing the temporary file afterwards.
 */
#include "config_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "stdout_capture.h"

namespace site_test {

namespace {

std::string temp_path() {
    char name[] = "/tmp/site_conf_XXXXXX";
    const int fd = mkstemp(name);
    // mkstemp has already created the file, which keeps the name taken; the writers reopen it by
    // path.
    close(fd);
    return name;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::string profile_config_path() {
    return std::string(SITE_TESTBED_DIR) + "/conf_profile" + std::to_string(EMU_CHANNEL_PROFILE) +
           ".json";
}

std::string config_file(const std::string &text) {
    const std::string path = temp_path();
    std::ofstream(path) << text;
    return path;
}

std::string edited_config(const std::function<void(json_object *root)> &edit) {
    json_object *root = json_object_from_file(profile_config_path().c_str());
    EXPECT_NE(root, nullptr);
    edit(root);
    const std::string path = temp_path();
    json_object_to_file(path.c_str(), root);
    json_object_put(root);
    return path;
}

json_object *key_of(json_object *root, const char *key) {
    json_object *v = nullptr;
    // Borrowed from `root`, which keeps ownership; stays null when the key is missing.
    json_object_object_get_ex(root, key, &v);
    return v;
}

std::vector<std::string> load(const std::string &path, conf_table &table,
                              const conf_table &prefill) {
    table = prefill;
    conf = &table;
    CAlarm = 0;
    TALarm = 0;
    NAvarage = 0;
    NRET = 0;
    ecpri_test::OutputCapture out;
    open_conffile(path.c_str());
    const std::string text = out.take();
    // Frees the tree the loader left in its global; json_object_put accepts null, for documents
    // that didn't parse.
    json_object_put(static_cast<json_object *>(golabl_parsed_json));
    golabl_parsed_json = nullptr;
    conf = nullptr;
    // A temporary file lasts for one load, while the shared profile file must survive because
    // other tests read it again.
    if (path != profile_config_path()) {
        unlink(path.c_str());
    }
    return split_lines(text);
}

}  // namespace site_test
