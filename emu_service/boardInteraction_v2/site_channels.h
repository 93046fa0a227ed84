// The channel table of the profile in mark order: each channel's record, report id, report
// type, conversion and console labels.
#pragma once

#include <cstdint>
#include <span>

#include "site_config.h"

namespace emu {

enum class RecordKind : uint8_t { Analog, Digital, OneWire };

// What a channel reports: the raw value, T or R of a volt formula, optionally replaced by
// Polyn when the channel's Formula is "Polyn".
enum class Conversion : uint8_t { Raw, T, R };

struct ChannelSpec {
    RecordKind kind;
    int index;  // in its array of conf_table
    int32_t id;
    Conversion conversion;
    int volt_kind;            // calcv kind of T and R
    bool polyn;               // Polyn applies when Formula is 2
    bool raw_line;            // prints the raw register value first
    const char *raw_label;    // e.g. "sensor A9/ADC"
    const char *value_label;  // e.g. "sensor A9"
    bool port_capital;        // "Port is" instead of "port is"
};

// The fields of a channel record that the tick and the polling loop use.
struct ChannelFields {
    int32_t Port;
    int32_t Time;
    int32_t Type;
    int32_t State;
};

// The profile's channels, index = mark index.
std::span<const ChannelSpec> channel_specs();

ChannelFields channel_fields(const conf_table &table, const ChannelSpec &spec);

// The report type of a reading: the record's Type for analogue and digital channels, 0 for
// one-wire channels.
int32_t report_type(const ChannelSpec &spec, const ChannelFields &fields);

// The value a raw reading reports, by the channel's conversion (volt lines are printed).
int32_t channel_value(const conf_table &table, const ChannelSpec &spec, uint16_t raw);

// Prints the raw line (where the channel has one) and the value line of a reading.
void print_reading(const ChannelSpec &spec, uint16_t raw, int32_t value, int32_t port,
                   uint64_t word);

}  // namespace emu
