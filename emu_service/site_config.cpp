// The configuration loader: looks the profile's keys up in the parsed JSON document, in a
// fixed order, and stores what it finds in the channel table and the settings.
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "config_loader.h"
#include "config_schema.h"

extern "C" {
conf_table *conf = nullptr;
uint8_t CAlarm = 0;
int32_t TALarm = 0;
int32_t NAvarage = 0;
int32_t NRET = 0;
void *golabl_parsed_json = nullptr;
}

namespace emu {

namespace {

using Words = std::initializer_list<std::pair<const char *, int32_t>>;
constexpr Words kTypeWords = {{"Analogue", TYPE_ANALOGUE}, {"Digital", TYPE_DIGITAL}};
constexpr Words kOneWireTypeWords = {
    {"Analogue", TYPE_ANALOGUE}, {"Digital", TYPE_DIGITAL}, {"1-wire", TYPE_ONEWIRE}};
constexpr Words kStateWords = {{"ON", 1}, {"OFF", 0}};
constexpr Words kFormulaWords = {
    {"Linear", FORMULA_LINEAR}, {"LUT", FORMULA_LUT}, {"Polyn", FORMULA_POLYN}};

void print_line(const std::string &line) {
    puts(line.c_str());
}

// One top-level key's object and the lookups of its sub-keys.
class KeyObject {
  public:
    explicit KeyObject(json_object *obj) : obj_(obj) {}

    // The sub-key's value, or nothing after printing the line of its tag.
    bool find(const char *key, const std::string &tag, json_object **value) const {
        if (json_object_object_get_ex(obj_, key, value)) {
            return true;
        }
        print_line(absent_line(tag));
        return false;
    }

    // Whole numbers: "Port", "Time", "number".
    bool whole(const char *key, const std::string &tag, int32_t &field) const {
        json_object *v = nullptr;
        if (!find(key, tag, &v)) {
            return false;
        }
        field = json_object_get_int(v);
        return true;
    }

    // Words: the code of the exactly matching word; anything else leaves the field silently.
    bool word(const char *key, const std::string &tag, Words words, int32_t &field) const {
        json_object *v = nullptr;
        if (!find(key, tag, &v)) {
            return false;
        }
        if (!json_object_is_type(v, json_type_string)) {
            return true;
        }
        const char *text = json_object_get_string(v);
        for (const auto &[w, code] : words) {
            if (std::strcmp(text, w) == 0) {
                field = code;
                break;
            }
        }
        return true;
    }

    // "Port": a holding register, 0 to 65535. A value outside that range (libmodbus would keep
    // its low 16 bits and reach another register) is refused with a line naming `what` off:
    // false. An absent "Port" prints its line and counts as accepted.
    bool port(const std::string &name, const char *what, int32_t &field) const {
        json_object *v = nullptr;
        if (!find("Port", "PORT-" + name, &v)) {
            return true;
        }
        const int64_t p = json_object_get_int64(v);
        if (p < 0 || p > UINT16_MAX) {
            print_line("\"PORT-" + name + "\" " + std::to_string(p) +
                       " is outside 0-65535: " + what + " off");
            return false;
        }
        field = static_cast<int32_t>(p);
        return true;
    }

    // Formula coefficients, read as whole numbers.
    void coefficient(const char *key, const std::string &tag, float &field) const {
        json_object *v = nullptr;
        if (find(key, tag, &v)) {
            field = static_cast<float>(json_object_get_int(v));
        }
    }

    // Point lists: up to EMU_LUT_POINTS elements from the first entry on. A value that is not
    // an array stores nothing.
    void points(const char *key, const std::string &tag, float (&field)[EMU_LUT_POINTS]) const {
        json_object *v = nullptr;
        if (!find(key, tag, &v) || !json_object_is_type(v, json_type_array)) {
            return;
        }
        const size_t n = std::min<size_t>(json_object_array_length(v), EMU_LUT_POINTS);
        for (size_t i = 0; i < n; ++i) {
            field[i] = static_cast<float>(json_object_get_double(json_object_array_get_idx(v, i)));
        }
    }

  private:
    json_object *obj_;
};

void load_formula_parameters(const KeyObject &o, const std::string &name, analog_conf &a) {
    const std::string f = "-Formula-" + name;
    switch (a.Formula) {
        case FORMULA_LINEAR:
            o.coefficient("Min_Range", "Min Range" + f, a.Min_Range);
            o.coefficient("Max_Range", "Max_Range" + f, a.Max_Range);
            break;
        case FORMULA_LUT:
            o.points("X", "X" + f, a.X);
            o.points("Y", "Y" + f, a.Y);
            break;
        case FORMULA_POLYN:
            o.coefficient("A", "A" + f, a.A);
            o.coefficient("B", "B" + f, a.B);
            o.coefficient("C", "C" + f, a.C);
            break;
        default:
            break;
    }
}

// A channel whose "Port" was refused stays off, whatever its "State" says.
void load_analog(const KeyObject &o, const std::string &name, analog_conf &a) {
    const bool port_ok = o.port(name, "channel", a.Port);
    // "Sensor_A2" looks its "State" up before its "Type".
    if (name == "Sensor_A2") {
        o.word("State", "State-" + name, kStateWords, a.State);
        o.word("Type", "Type-" + name, kTypeWords, a.Type);
    } else {
        o.word("Type", "Type-" + name, kTypeWords, a.Type);
        o.word("State", "State-" + name, kStateWords, a.State);
    }
    o.whole("Time", "Time-" + name, a.Time);
    // Without "Formula" the channel looks up no parameter, except "Sensor_A1", which goes on
    // with the formula its record already holds.
    if (o.word("Formula", "Formula-" + name, kFormulaWords, a.Formula) || name == "Sensor_A1") {
        load_formula_parameters(o, name, a);
    }
    if (!port_ok) {
        a.State = 0;
    }
}

void load_digital(const KeyObject &o, const std::string &name, channel_conf &c) {
    const bool port_ok = o.port(name, "channel", c.Port);
    o.word("Type", "Type-" + name, kTypeWords, c.Type);
    o.word("State", "State-" + name, kStateWords, c.State);
    o.whole("Time", "Time-" + name, c.Time);
    if (!port_ok) {
        c.State = 0;
    }
}

// The "State" and "Time" lines of a one-wire channel name it without its "Sensor_" prefix.
void load_onewire(const KeyObject &o, const std::string &name, channel_conf &c) {
    const std::string shortname = name.substr(std::strlen("Sensor_"));
    const bool port_ok = o.port(name, "channel", c.Port);
    o.word("Type", "Type-" + name, kOneWireTypeWords, c.Type);
    o.word("State", "State-" + shortname, kStateWords, c.State);
    o.whole("Time", "Time-" + shortname, c.Time);
    if (!port_ok) {
        c.State = 0;
    }
}

// "Relay1" spells its State label "STATE", every other output "Sate". An output whose "Port"
// was refused is never written.
void load_output(const KeyObject &o, const std::string &name, output_conf &out) {
    const bool port_ok = o.port(name, "output", out.Port);
    o.word("State", (name == "Relay1" ? "STATE-" : "Sate-") + name, kStateWords, out.State);
    if (!port_ok) {
        out.State = EMU_OUTPUT_NOT_WRITTEN;
    }
}

void load_alarm_ret(const KeyObject &o) {
    int32_t state = CAlarm;
    o.word("State", "Sate-Alarm_RET", kStateWords, state);
    CAlarm = static_cast<uint8_t>(state);
    o.whole("Time", "Time-Alarm_RET", TALarm);
}

void load_key(const TopKey &key, json_object *obj, conf_table &table) {
    const KeyObject o(obj);
    switch (key.group) {
        case KeyGroup::Analog:
            load_analog(o, key.name, table.analog[key.index]);
            break;
        case KeyGroup::Digital:
            load_digital(o, key.name, table.digital[key.index]);
            break;
        case KeyGroup::OneWire:
            load_onewire(o, key.name, table.onewire[key.index]);
            break;
        case KeyGroup::Output:
            load_output(o, key.name, table.output[key.index]);
            break;
        case KeyGroup::AlarmRet:
            load_alarm_ret(o);
            break;
        case KeyGroup::Average:
            o.whole("number", "number-Average", NAvarage);
            break;
        case KeyGroup::RetInf:
            o.whole("number", "number-RET_INF", NRET);
            break;
    }
}

}  // namespace

void load_configuration(json_object *root, conf_table &table) {
    for (const TopKey &key : profile_keys()) {
        json_object *obj = nullptr;
        if (!json_object_object_get_ex(root, key.name.c_str(), &obj)) {
            print_line(top_level_line(key));
            continue;
        }
        load_key(key, obj, table);
    }
}

}  // namespace emu

extern "C" void open_conffile(const char *path) {
    if (conf == nullptr) {
        fputs("open_conffile: the channel table is not allocated\n", stderr);
        return;
    }
    json_object *root = path != nullptr ? json_object_from_file(path) : nullptr;
    golabl_parsed_json = root;
    emu::load_configuration(root, *conf);
}
