// The configuration loader of the build's channel profile against edited copies of the full
// test configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config_fixture.h"

using site_test::edited_config;
using site_test::key_of;
using site_test::load;
using Lines = std::vector<std::string>;

namespace {

// Every top-level key of the profile, in lookup order, as the loader's lines name them.
Lines top_level_lines() {
    // Yields 35 lines for profile 1 and 27 otherwise. The tests compare the whole vector, so a key
    // added to the loader needs its line here at the same place in the order.
    Lines keys;
    const auto series = [&](const char *prefix, int n) {
        for (int i = 1; i <= n; ++i) {
            keys.push_back(prefix + std::to_string(i));
        }
    };
#if EMU_CHANNEL_PROFILE == 1
    series("Sensor_A", 16);
    series("Sensor_D", 8);
    keys.insert(keys.end(), {"Relay1", "Relay2"});
    series("Sensor_1-wire", 5);
    keys.insert(keys.end(), {"RESET_EXTI", "Alarm_RET", "Average", "RET_INF"});
#else
    series("Sensor_A", 4);
    series("Sensor_D", 10);
    keys.insert(keys.end(), {"Relay1", "Relay2", "PA_Enable1", "PA_Enable2", "RET_Enable"});
    series("Sensor_1-wire", 7);
    keys.push_back("Alarm_RET");
#endif
    Lines lines;
    for (const std::string &k : keys) {
        // Sensor_A1's line alone ends in dashes; the comparison is exact, so they have to be
        // spelled as the loader prints them.
        lines.push_back("\"" + k + "\" not found in JSON" +
                        (k == "Sensor_A1" ? "-----------" : ""));
    }
    return lines;
}

// `tag` is the loader's own wording, often not the JSON path: absent("PORT-Sensor_A3") stands for
// the missing sub-key Port of Sensor_A3.
std::string absent(const std::string &tag) {
    return "\"" + tag + "\" not found in JSON";
}

// Changes the tree in place: key_of lends the sub-object, and deleting a sub-key releases its
// value. `key` has to name an object in the profile's file.
void drop(json_object *root, const char *key, std::initializer_list<const char *> subkeys) {
    for (const char *s : subkeys) {
        json_object_object_del(key_of(root, key), s);
    }
}

}  // namespace

TEST(ConfigLoader, FullConfigurationPrintsNothingAndFillsEveryGroup) {
    conf_table t;
    EXPECT_EQ(load(site_test::profile_config_path(), t), Lines{});
    // The file numbers its ports from 100 on through the analogue, digital, one-wire and output
    // records, in that order. The sums below follow this, so a record added to the file shifts the
    // ports after it.
    EXPECT_EQ(t.analog[0].Port, 100);
    EXPECT_EQ(t.analog[0].Time, 2);
    EXPECT_EQ(t.analog[0].Type, TYPE_ANALOGUE);
    EXPECT_EQ(t.analog[0].State, 1);
    EXPECT_EQ(t.analog[0].Max_Range, 100.0f);
    EXPECT_EQ(t.analog[1].Formula, FORMULA_LUT);
    EXPECT_EQ(t.analog[1].Y[3], 30.0f);
    EXPECT_EQ(t.analog[2].State, 0);
    EXPECT_EQ(t.digital[0].Type, TYPE_DIGITAL);
    EXPECT_EQ(t.digital[0].Port, 100 + EMU_ANALOG_CHANNELS);
    EXPECT_EQ(t.onewire[EMU_ONEWIRE_CHANNELS - 1].Type, TYPE_ONEWIRE);
    EXPECT_EQ(t.onewire[EMU_ONEWIRE_CHANNELS - 1].Time, 5);
    EXPECT_EQ(t.output[0].State, 1);
    EXPECT_EQ(t.output[1].State, 0);
    // The last port is 100 plus the number of all records minus 1, because the first record has
    // 100 itself.
    EXPECT_EQ(t.output[EMU_OUTPUT_LINES - 1].Port, 100 + EMU_ANALOG_CHANNELS +
                                                       EMU_DIGITAL_CHANNELS + EMU_ONEWIRE_CHANNELS +
                                                       EMU_OUTPUT_LINES - 1);
    // load() sets these globals to 0 before the run, so the values here come from this file and
    // not from an earlier test.
    EXPECT_EQ(CAlarm, 1);
    EXPECT_EQ(TALarm, 10);
#if EMU_CHANNEL_PROFILE == 1
    // Index 8 is Sensor_A9, a key of the profile with 16 analogue channels; the other profile
    // stops at Sensor_A4.
    EXPECT_EQ(t.analog[8].Formula, FORMULA_POLYN);
    EXPECT_EQ(t.analog[8].A, 1.0f);
    EXPECT_EQ(NAvarage, 8);
    EXPECT_EQ(NRET, 3);
#endif
}

// The example configuration installed for the profile is complete and usable as it stands:
// every key present, every period at least 1 s, every output switched on or off, and every
// register its own, clear of the site controller's fixed registers (30 to 78).
TEST(ConfigLoader, ExampleConfigurationIsCompleteAndConsistent) {
    std::ifstream example(std::string(SITE_EXAMPLES_DIR) + "/conf_profile" +
                          std::to_string(EMU_CHANNEL_PROFILE) + ".json");
    ASSERT_TRUE(example.is_open());
    std::stringstream text;
    text << example.rdbuf();
    conf_table t;
    EXPECT_EQ(load(site_test::config_file(text.str()), t), Lines{});  // loads a copy
    std::vector<int> ports;
    std::vector<int> periods;
    for (const analog_conf &a : t.analog) {
        ports.push_back(a.Port);
        periods.push_back(a.Time);
    }
    const auto add_channels = [&](const auto &group) {
        for (const channel_conf &c : group) {
            ports.push_back(c.Port);
            periods.push_back(c.Time);
        }
    };
    add_channels(t.digital);
    add_channels(t.onewire);
    for (const output_conf &o : t.output) {
        ports.push_back(o.Port);
        EXPECT_TRUE(o.State == 0 || o.State == 1) << "output at " << o.Port;
    }
    periods.push_back(TALarm);
    for (int p : periods) {
        EXPECT_GE(p, 1);
    }
    std::vector<int> sorted = ports;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
        << "a shared register";
    for (int p : ports) {
        EXPECT_TRUE(p < 30 || p > 78) << "register " << p;
    }
#if EMU_CHANNEL_PROFILE == 1
    EXPECT_GE(NRET, 1);
    EXPECT_LE(NRET, 5);
#endif
}

// No document at all, or one without any key of the profile: every top-level line, in
// lookup order, and nothing stored.
TEST(ConfigLoader, NoUsableDocumentPrintsEveryTopLevelLine) {
    // In turn: an empty file, an object without keys, text that doesn't parse, an array at the top
    // level, and a key outside the profile's series. The loader must treat them alike.
    for (const char *text : {"", "{}", "{ not json", "[1, 2]", "{\"Sensor_A99\": {}}"}) {
        SCOPED_TRACE(text);
        conf_table prefill{};
        // 7 is neither the 0 of a cleared table nor the 100 of the profile's file, so it would
        // show both a reset and a store.
        prefill.analog[0].Port = 7;
        conf_table t;
        EXPECT_EQ(load(site_test::config_file(text), t, prefill), top_level_lines());
        EXPECT_EQ(t.analog[0].Port, 7);
    }
    conf_table t;
    // With no file to open the output is the same; the unlink at the end of load() then fails
    // without consequence.
    EXPECT_EQ(load("/nonexistent/conf3.json", t), top_level_lines());
}

// One edit of the full configuration and the complete output expected from it, in print order.
// `edit` is a plain function pointer, so the lambdas in the table can't capture anything. `what`
// also becomes the test's name.
struct AbsentCase {
    const char *what;
    void (*edit)(json_object *root);
    Lines lines;
};

class AbsentKeys : public testing::TestWithParam<AbsentCase> {};

// The edit works on a fresh copy of the profile's file, so the cases don't affect each other.
// Comparing the complete output also catches a line too many or a changed order.
TEST_P(AbsentKeys, PrintOnlyTheirOwnLines) {
    conf_table t;
    EXPECT_EQ(load(edited_config(GetParam().edit), t), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    ConfigLoader, AbsentKeys,
    testing::Values(AbsentCase{"analogue channel, every sub-key but Formula",
                               [](json_object *r) {
                                   // Formula stays in place, because its absence would end the
                                   // channel's lookups and hide later lines, as a case below
                                   // shows. The expected lines follow the loader's lookup order,
                                   // not the order of this list.
                                   drop(r, "Sensor_A3", {"Port", "Type", "State", "Time"});
                               },
                               {absent("PORT-Sensor_A3"), absent("Type-Sensor_A3"),
                                absent("State-Sensor_A3"), absent("Time-Sensor_A3")}},
                    AbsentCase{"Sensor_A2 looks State up before Type",
                               [](json_object *r) {
                                   // The sub-keys are dropped as Type, State but expected as
                                   // State, Type: the order of the lines comes from the loader.
                                   drop(r, "Sensor_A2", {"Type", "State"});
                               },
                               {absent("State-Sensor_A2"), absent("Type-Sensor_A2")}},
                    AbsentCase{"Formula absent ends the channel",
                               [](json_object *r) {
                                   // Min_Range is dropped too but has no expected line, which
                                   // shows that the loader gives up on the channel before it gets
                                   // to the range.
                                   drop(r, "Sensor_A3", {"Formula", "Min_Range"});
                               },
                               {absent("Formula-Sensor_A3")}},
                    AbsentCase{"Sensor_A1 without Formula goes on with the record's formula",
                               [](json_object *r) {
                                   // The table starts zeroed, so the record's formula is 0 here
                                   // and the loader goes on to the range sub-keys. Their lines
                                   // differ in spelling, "Min Range" with a space and "Max_Range"
                                   // with an underscore, and both have to stay so.
                                   drop(r, "Sensor_A1", {"Formula", "Min_Range", "Max_Range"});
                               },
                               {absent("Formula-Sensor_A1"), absent("Min Range-Formula-Sensor_A1"),
                                absent("Max_Range-Formula-Sensor_A1")}},
                    AbsentCase{"LUT lists",
                               [](json_object *r) {
                                   // Formula still selects the table lookup for Sensor_A2, so both
                                   // lists are looked up and a missing X doesn't stop the search
                                   // for Y.
                                   drop(r, "Sensor_A2", {"X", "Y"});
                               },
                               {absent("X-Formula-Sensor_A2"), absent("Y-Formula-Sensor_A2")}},
                    AbsentCase{"Polyn coefficients",
                               [](json_object *r) {
                                   json_object *a = key_of(r, "Sensor_A4");
                                   // Adding an existing key replaces its value. The channel's
                                   // record has no A, B or C, so switching the formula is enough
                                   // to make all three lines appear.
                                   json_object_object_add(a, "Formula",
                                                          json_object_new_string("Polyn"));
                               },
                               {absent("A-Formula-Sensor_A4"), absent("B-Formula-Sensor_A4"),
                                absent("C-Formula-Sensor_A4")}},
                    AbsentCase{"digital channel",
                               [](json_object *r) {
                                   // Same four sub-keys and order as an analogue channel, with no
                                   // Formula to look up.
                                   drop(r, "Sensor_D2", {"Port", "Type", "State", "Time"});
                               },
                               {absent("PORT-Sensor_D2"), absent("Type-Sensor_D2"),
                                absent("State-Sensor_D2"), absent("Time-Sensor_D2")}},
                    AbsentCase{"one-wire State and Time lines drop the Sensor_ prefix",
                               [](json_object *r) {
                                   // The tags are uneven on purpose: Port and Type give the full
                                   // key, State and Time just "1-wire1".
                                   drop(r, "Sensor_1-wire1", {"Port", "Type", "State", "Time"});
                               },
                               {absent("PORT-Sensor_1-wire1"), absent("Type-Sensor_1-wire1"),
                                absent("State-1-wire1"), absent("Time-1-wire1")}},
                    AbsentCase{"a top-level value that is not an object",
                               [](json_object *r) {
                                   // The key exists, so its top-level line isn't printed; the
                                   // lookups inside the number 5 fail one by one and give the same
                                   // four lines as an object without these sub-keys.
                                   json_object_object_add(r, "Sensor_D1", json_object_new_int(5));
                               },
                               {absent("PORT-Sensor_D1"), absent("Type-Sensor_D1"),
                                absent("State-Sensor_D1"), absent("Time-Sensor_D1")}},
                    AbsentCase{"Relay1 spells STATE",
                               [](json_object *r) {
                                   // Relay1 has its own spelling in capitals, while Relay2 in the
                                   // next case gets "Sate". Both texts are matched literally.
                                   drop(r, "Relay1", {"Port", "State"});
                               },
                               {absent("PORT-Relay1"), absent("STATE-Relay1")}},
                    AbsentCase{"other outputs spell Sate",
                               [](json_object *r) { drop(r, "Relay2", {"State"}); },
                               {absent("Sate-Relay2")}},
                    AbsentCase{"a whole output key",
                               [](json_object *r) { json_object_object_del(r, "Relay2"); },
                               {absent("Relay2")}},
                    AbsentCase{"Alarm_RET",
                               [](json_object *r) {
                                   // The state line has the "Sate" spelling of the outputs here as
                                   // well; the time line is spelled as for the channels.
                                   drop(r, "Alarm_RET", {"State", "Time"});
                               },
                               {absent("Sate-Alarm_RET"), absent("Time-Alarm_RET")}},
                    AbsentCase{"the whole of Alarm_RET",
                               [](json_object *r) { json_object_object_del(r, "Alarm_RET"); },
                               {absent("Alarm_RET")}},
                    AbsentCase{"Sensor_A1 as a whole",
                               [](json_object *r) { json_object_object_del(r, "Sensor_A1"); },
                               {absent("Sensor_A1") + "-----------"}}
#if EMU_CHANNEL_PROFILE == 1
                    ,
                    AbsentCase{"RESET_EXTI",
                               [](json_object *r) {
                                   drop(r, "RESET_EXTI", {"Port", "State"});
                               },
                               {absent("PORT-RESET_EXTI"), absent("Sate-RESET_EXTI")}},
                    AbsentCase{"Average and RET_INF numbers",
                               [](json_object *r) {
                                   // One missing number in either object gives one line, and the
                                   // first doesn't keep the loader from looking at the second.
                                   drop(r, "Average", {"number"});
                                   drop(r, "RET_INF", {"number"});
                               },
                               {absent("number-Average"), absent("number-RET_INF")}},
                    AbsentCase{"the whole of Average and RET_INF",
                               [](json_object *r) {
                                   // With the objects gone the lines name the top-level keys, and
                                   // no "number-" lines follow.
                                   json_object_object_del(r, "Average");
                                   json_object_object_del(r, "RET_INF");
                               },
                               {absent("Average"), absent("RET_INF")}}
#else
                    ,
                    AbsentCase{"PA_Enable1",
                               [](json_object *r) {
                                   drop(r, "PA_Enable1", {"Port", "State"});
                               },
                               {absent("PORT-PA_Enable1"), absent("Sate-PA_Enable1")}},
                    AbsentCase{"RET_Enable",
                               [](json_object *r) { drop(r, "RET_Enable", {"State"}); },
                               {absent("Sate-RET_Enable")}}
#endif
                    ),
    [](const testing::TestParamInfo<AbsentCase> &info) {
        // GoogleTest takes letters, digits and underscores in a parameter name, so "LUT lists"
        // becomes "LUT_lists". Two descriptions must not turn into the same name, since the names
        // have to be unique within the suite.
        std::string name;
        for (const char *c = info.param.what; *c; ++c) {
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char may hold.
            name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

// Words are matched whole and case-sensitively; anything else leaves the field silently.
TEST(ConfigLoader, WordsStoreOnlyAnExactMatch) {
    // `value` is a function and not a ready object, because json_object_object_add takes over the
    // reference and the object is released together with its document.
    struct Case {
        json_object *(*value)();
        int32_t stored;
    };
    // 7 is the prefilled state, so it stands for "left alone": lower case, a trailing space, the
    // number 1 and a boolean all miss the two words.
    const Case cases[] = {
        {[] { return json_object_new_string("ON"); }, 1},
        {[] { return json_object_new_string("OFF"); }, 0},
        {[] { return json_object_new_string("on"); }, 7},
        {[] { return json_object_new_string("ON "); }, 7},
        {[] { return json_object_new_int(1); }, 7},
        {[] { return json_object_new_boolean(1); }, 7},
    };
    for (const Case &c : cases) {
        conf_table prefill{};
        prefill.digital[2].State = 7;
        conf_table t;
        const auto path = edited_config([&](json_object *r) {
            json_object_object_add(key_of(r, "Sensor_D3"), "State", c.value());
        });
        // A wrong value is no missing key, so no line is printed even when nothing is stored.
        EXPECT_EQ(load(path, t, prefill), Lines{});
        EXPECT_EQ(t.digital[2].State, c.stored);
    }
}

TEST(ConfigLoader, OneWireTypeTakesTheOneWireWordOnlyOnOneWireChannels) {
    conf_table prefill{};
    // A marker that must survive: the digital channel gets the word "1-wire", which it doesn't
    // know. onewire[0] is read from its unedited record in the same file and does get its type.
    prefill.digital[0].Type = 7;
    conf_table t;
    const auto path = edited_config([](json_object *r) {
        json_object_object_add(key_of(r, "Sensor_D1"), "Type", json_object_new_string("1-wire"));
    });
    EXPECT_EQ(load(path, t, prefill), Lines{});
    EXPECT_EQ(t.digital[0].Type, 7);
    EXPECT_EQ(t.onewire[0].Type, TYPE_ONEWIRE);
}

TEST(ConfigLoader, PolynCoefficientsAreWholeNumbers) {
    conf_table t;
    const auto path = edited_config([](json_object *r) {
        json_object *a = key_of(r, "Sensor_A4");
        json_object_object_add(a, "Formula", json_object_new_string("Polyn"));
        // Fractions are cut off, not rounded: 2.7 is stored as 2 and 0.5 as 0. The whole number -1
        // keeps its sign.
        json_object_object_add(a, "A", json_object_new_double(2.7));
        json_object_object_add(a, "B", json_object_new_int(-1));
        json_object_object_add(a, "C", json_object_new_double(0.5));
    });
    EXPECT_EQ(load(path, t), Lines{});
    EXPECT_EQ(t.analog[3].Formula, FORMULA_POLYN);
    EXPECT_EQ(t.analog[3].A, 2.0f);
    EXPECT_EQ(t.analog[3].B, -1.0f);
    EXPECT_EQ(t.analog[3].C, 0.0f);
}

// At most 20 points are stored from the first entry on; entries past the last value given
// keep what they held; a list that is not an array stores nothing.
TEST(ConfigLoader, LutListsFillFromTheFirstEntryAndStopAtTwenty) {
    conf_table prefill{};
    for (int i = 0; i < EMU_LUT_POINTS; ++i) {
        prefill.analog[1].X[i] = -1.0f;
        prefill.analog[1].Y[i] = -1.0f;
    }
    conf_table t;
    const auto path = edited_config([](json_object *r) {
        json_object *a = key_of(r, "Sensor_A2");
        json_object *x = json_object_new_array();
        for (int i = 0; i < 25; ++i) {
            json_object_array_add(x, json_object_new_double(i + 0.25));
        }
        json_object_object_add(a, "X", x);
        json_object *y = json_object_new_array();
        json_object_array_add(y, json_object_new_double(1.5));
        json_object_array_add(y, json_object_new_double(2.5));
        json_object_object_add(a, "Y", y);
    });
    EXPECT_EQ(load(path, t, prefill), Lines{});
    for (int i = 0; i < EMU_LUT_POINTS; ++i) {
        EXPECT_EQ(t.analog[1].X[i], i + 0.25f) << i;
    }
    EXPECT_EQ(t.analog[1].Y[0], 1.5f);
    EXPECT_EQ(t.analog[1].Y[1], 2.5f);
    EXPECT_EQ(t.analog[1].Y[2], -1.0f);

    const auto not_array = edited_config([](json_object *r) {
        json_object_object_add(key_of(r, "Sensor_A2"), "X", json_object_new_int(3));
    });
    EXPECT_EQ(load(not_array, t, prefill), Lines{});
    EXPECT_EQ(t.analog[1].X[0], -1.0f);
}

// libmodbus keeps a register address's low 16 bits: a "Port" outside 0-65535 is refused with a
// line, its channel stays off whatever its "State", its output is never written; 0 and 65535
// are registers like any other.
TEST(ConfigLoader, PortOutsideTheRegisterRangeIsRefused) {
    struct Case {
        const char *key;
        int64_t port;
        const char *line;  // nullptr: accepted
    };
    const Case cases[] = {
        {"Sensor_A3", 65566, "\"PORT-Sensor_A3\" 65566 is outside 0-65535: channel off"},
        {"Sensor_D2", -1, "\"PORT-Sensor_D2\" -1 is outside 0-65535: channel off"},
        {"Sensor_1-wire1", 65536, "\"PORT-Sensor_1-wire1\" 65536 is outside 0-65535: channel off"},
        {"Relay1", 65566, "\"PORT-Relay1\" 65566 is outside 0-65535: output off"},
        {"Relay2", 4294967326, "\"PORT-Relay2\" 4294967326 is outside 0-65535: output off"},
        {"Sensor_D2", 0, nullptr},
        {"Relay2", 65535, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.port));
        conf_table prefill{};
        prefill.analog[2].Port = prefill.digital[1].Port = prefill.onewire[0].Port = 7;
        prefill.output[0].Port = prefill.output[1].Port = 7;
        conf_table t;
        const auto path = edited_config([&](json_object *r) {
            json_object_object_add(key_of(r, c.key), "Port", json_object_new_int64(c.port));
            json_object_object_add(key_of(r, c.key), "State", json_object_new_string("ON"));
        });
        EXPECT_EQ(load(path, t, prefill), c.line ? Lines{c.line} : Lines{});
        const std::string key = c.key;
        const int32_t want_port = c.line ? 7 : static_cast<int32_t>(c.port);
        const int32_t want_on = c.line ? 0 : 1;
        if (key == "Sensor_A3") {
            EXPECT_EQ(t.analog[2].Port, want_port);
            EXPECT_EQ(t.analog[2].State, want_on);
        } else if (key == "Sensor_D2") {
            EXPECT_EQ(t.digital[1].Port, want_port);
            EXPECT_EQ(t.digital[1].State, want_on);
        } else if (key == "Sensor_1-wire1") {
            EXPECT_EQ(t.onewire[0].Port, want_port);
            EXPECT_EQ(t.onewire[0].State, want_on);
        } else {
            const output_conf &o = t.output[key == "Relay1" ? 0 : 1];
            EXPECT_EQ(o.Port, want_port);
            EXPECT_EQ(o.State, c.line ? EMU_OUTPUT_NOT_WRITTEN : 1);
        }
    }
}

#if EMU_CHANNEL_PROFILE == 2
TEST(ConfigLoader, AverageAndRetInfAreNotKeysOfThisProfile) {
    conf_table t;
    const auto path = edited_config([](json_object *r) {
        json_object *avg = json_object_new_object();
        json_object_object_add(avg, "number", json_object_new_int(8));
        json_object_object_add(r, "Average", avg);
        json_object *ret = json_object_new_object();
        json_object_object_add(ret, "number", json_object_new_int(3));
        json_object_object_add(r, "RET_INF", ret);
    });
    EXPECT_EQ(load(path, t), Lines{});
    EXPECT_EQ(NAvarage, 0);
    EXPECT_EQ(NRET, 0);
}
#endif
