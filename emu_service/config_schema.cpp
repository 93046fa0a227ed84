// The top-level keys of both channel profiles in the loader's lookup order.
#include "config_schema.h"

namespace emu {

namespace {

// Builds the ordered key list that load_configuration walks and the text of the lines it prints
// for absent keys. The channel profile of the build decides which keys enter the list. Each entry
// pairs a name with a group, which chooses the loading routine, and an index, which chooses the
// record where the group has an array.
void add_series(std::vector<TopKey> &keys, const std::string &prefix, int count, KeyGroup group) {
    for (int i = 0; i < count; ++i) {
        // Names count from 1 and records from 0, so i = 2 gives "Sensor_A3" with index 2.
        keys.push_back({prefix + std::to_string(i + 1), group, i});
    }
}

std::vector<TopKey> build_keys() {
    std::vector<TopKey> keys;
    add_series(keys, "Sensor_A", EMU_ANALOG_CHANNELS, KeyGroup::Analog);
    add_series(keys, "Sensor_D", EMU_DIGITAL_CHANNELS, KeyGroup::Digital);
    keys.push_back({"Relay1", KeyGroup::Output, 0});
    keys.push_back({"Relay2", KeyGroup::Output, 1});
#if EMU_CHANNEL_PROFILE == 2
    keys.push_back({"PA_Enable1", KeyGroup::Output, 2});
    keys.push_back({"PA_Enable2", KeyGroup::Output, 3});
    keys.push_back({"RET_Enable", KeyGroup::Output, 4});
#endif
    add_series(keys, "Sensor_1-wire", EMU_ONEWIRE_CHANNELS, KeyGroup::OneWire);
#if EMU_CHANNEL_PROFILE == 1
    // Uses output record 2, next to the relays, although it is looked up after the one-wire keys;
    // the index must match the name's position in emu_output_names.
    keys.push_back({"RESET_EXTI", KeyGroup::Output, 2});
#endif
    keys.push_back({"Alarm_RET", KeyGroup::AlarmRet, 0});
#if EMU_CHANNEL_PROFILE == 1
    keys.push_back({"Average", KeyGroup::Average, 0});
    keys.push_back({"RET_INF", KeyGroup::RetInf, 0});
#endif
    return keys;
}

}  // namespace

const std::vector<TopKey> &profile_keys() {
    // Built on the first call and kept for the process, so the returned reference stays valid.
    static const std::vector<TopKey> keys = build_keys();
    return keys;
}

std::string top_level_line(const TopKey &key) {
    std::string line = "\"" + key.name + "\" not found in JSON";
    if (key.name == "Sensor_A1") {
        line += "-----------";
    }
    return line;
}

std::string absent_line(const std::string &tag) {
    return "\"" + tag + "\" not found in JSON";
}

}  // namespace emu

extern "C" {

#if EMU_CHANNEL_PROFILE == 1
const char *const emu_output_names[EMU_OUTPUT_LINES] = {"Relay1", "Relay2", "RESET_EXTI"};
#else
const char *const emu_output_names[EMU_OUTPUT_LINES] = {"Relay1", "Relay2", "PA_Enable1",
                                                        "PA_Enable2", "RET_Enable"};
#endif

}  // extern "C"
