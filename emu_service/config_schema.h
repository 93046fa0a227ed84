// The configuration schema of the channel profile: the top-level keys in lookup order, what
// each one fills and the tags of the lines printed for its absent sub-keys.
#pragma once

#include <string>
#include <vector>

#include "site_config.h"

namespace emu {

enum class KeyGroup { Analog, Digital, OneWire, Output, AlarmRet, Average, RetInf };

struct TopKey {
    std::string name;  // top-level key, e.g. "Sensor_A3"
    KeyGroup group;
    int index;  // record index in its array of conf_table (analogue, digital, one-wire, output)
};

// The profile's top-level keys in lookup order.
const std::vector<TopKey> &profile_keys();

// The line printed for an absent top-level key.
std::string top_level_line(const TopKey &key);

// The line printed for an absent sub-key with the given tag ("PORT-Sensor_A3", ...).
std::string absent_line(const std::string &tag);

}  // namespace emu
