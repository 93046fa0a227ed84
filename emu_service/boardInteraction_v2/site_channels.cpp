// The profile's channels in mark order.
#include "site_channels.h"

#include <array>
#include <cstdio>

#include "site_conversions.h"

namespace emu {

namespace {

using C = Conversion;
using K = RecordKind;

// The volt kind of 0 is a filler: channel_value reads it only for T, R or Polyn, and none of these
// is set here.
ChannelSpec raw_channel(K kind, int index, int32_t id, const char *label, bool capital = false) {
    return {kind, index, id, C::Raw, 0, false, false, nullptr, label, capital};
}

#if EMU_CHANNEL_PROFILE == 1

constexpr int kChannels = 29;

// A9..A16: T or R of V, some with Polyn; each prints its raw value first.
ChannelSpec adc_channel(int index, C conversion, bool polyn, const char *raw_label,
                        const char *label) {
    // The id is the index plus one, so index 8 reports as id 9. Setting raw_line makes
    // print_reading use raw_label.
    return {K::Analog, index, index + 1, conversion, kVoltV2, polyn, true, raw_label, label, false};
}

// List position is the mark order, while index counts within one kind's configuration table: D1
// stands at position 16 but has index 0. Ids repeat across kinds (A1 and D1 are both 1), so an id
// identifies a channel only together with its kind.
std::array<ChannelSpec, kChannels> build() {
    return {
        raw_channel(K::Analog, 0, 1, "Sensor A1", true),
        raw_channel(K::Analog, 1, 2, "sensor A2", true),
        raw_channel(K::Analog, 2, 3, "sensor A3"),
        raw_channel(K::Analog, 3, 4, "sensor A4"),
        raw_channel(K::Analog, 4, 5, "sensor A5"),
        raw_channel(K::Analog, 5, 6, "sensor A6"),
        raw_channel(K::Analog, 6, 7, "sensor A7"),
        raw_channel(K::Analog, 7, 8, "sensor A8"),
        adc_channel(8, C::T, true, "sensor A9/ADC", "sensor A9"),
        adc_channel(9, C::R, true, "sensor A10/ADC", "sensor A10"),
        adc_channel(10, C::R, true, "sensor A11/ADC", "sensor A11"),
        adc_channel(11, C::R, true, "sensor A12/ADC", "sensor A12"),
        adc_channel(12, C::R, false, "sensor A13/ADC", "sensor A13"),
        adc_channel(13, C::T, true, "sensor A14/ADC", "sensor A14"),
        adc_channel(14, C::T, false, "sensor A15/ADC", "sensor A15"),
        adc_channel(15, C::T, true, "sensor A16", "sensor A16"),
        raw_channel(K::Digital, 0, 1, "sensor D1"),
        raw_channel(K::Digital, 1, 2, "sensor D2"),
        raw_channel(K::Digital, 2, 3, "sensor D3"),
        raw_channel(K::Digital, 3, 4, "sensor D4"),
        raw_channel(K::Digital, 4, 5, "sensor D5"),
        raw_channel(K::Digital, 5, 6, "sensor D6"),
        raw_channel(K::Digital, 6, 7, "sensor D7"),
        raw_channel(K::Digital, 7, 8, "sensor D8"),
        raw_channel(K::OneWire, 0, 17, "sensor W1"),
        raw_channel(K::OneWire, 1, 18, "sensor w2"),
        raw_channel(K::OneWire, 2, 19, "sensor w3"),
        raw_channel(K::OneWire, 3, 20, "sensor w4"),
        raw_channel(K::OneWire, 4, 21, "sensor w5"),
    };
}

#else

constexpr int kChannels = 21;

// The conversion is R throughout, with the volt kind chosen per channel; Polyn stays off, so a
// Formula set in the configuration has no effect on these.
ChannelSpec volt_channel(int index, int volt_kind, const char *label, bool capital) {
    return {K::Analog, index, index + 1, C::R, volt_kind, false, false, nullptr, label, capital};
}

// One-wire ids run on from the four analog ones, 5 to 11, while digital ids start again at 1.
std::array<ChannelSpec, kChannels> build() {
    return {
        volt_channel(0, kVoltV1, "Sensor A1/Analog", true),
        volt_channel(1, kVoltV2, "sensor A2/Analog", true),
        volt_channel(2, kVoltV1, "sensor A3/Analog", false),
        volt_channel(3, kVoltV2, "sensor A4/Analog", false),
        raw_channel(K::Digital, 0, 1, "sensor D1/Digital"),
        raw_channel(K::Digital, 1, 2, "sensor D2/Digital"),
        raw_channel(K::Digital, 2, 3, "sensor D3/Digital"),
        raw_channel(K::Digital, 3, 4, "sensor D4/Digital"),
        raw_channel(K::Digital, 4, 5, "sensor D5/Digital"),
        raw_channel(K::Digital, 5, 6, "sensor D6/Digital"),
        raw_channel(K::Digital, 6, 7, "sensor D7/Digital"),
        raw_channel(K::Digital, 7, 8, "sensor D8/Digital"),
        raw_channel(K::Digital, 8, 9, "sensor D9/Digital"),
        raw_channel(K::Digital, 9, 10, "sensor D10/Digital"),
        raw_channel(K::OneWire, 0, 5, "sensor W1-TEM/Analog"),
        raw_channel(K::OneWire, 1, 6, "sensor w2-HUM/Analog"),
        raw_channel(K::OneWire, 2, 7, "sensor w3/Analog"),
        raw_channel(K::OneWire, 3, 8, "sensor w4/Analog"),
        raw_channel(K::OneWire, 4, 9, "sensor w5/Analog"),
        raw_channel(K::OneWire, 5, 10, "sensor w6/Analog"),
        raw_channel(K::OneWire, 6, 11, "sensor w7/Analog"),
    };
}

#endif

// Ties the list length to the configuration table sizes, here 16 + 8 + 5 = 29 or 4 + 10 + 7 = 21.
// It does not count the entries in build(): one left out would still compile and leave a
// value-initialised spec at the end.
static_assert(kChannels == EMU_ANALOG_CHANNELS + EMU_DIGITAL_CHANNELS + EMU_ONEWIRE_CHANNELS);

}  // namespace

std::span<const ChannelSpec> channel_specs() {
    // Built on the first call and kept for the life of the program, so the returned span stays
    // valid.
    static const std::array<ChannelSpec, kChannels> specs = build();
    return specs;
}

ChannelFields channel_fields(const conf_table &table, const ChannelSpec &spec) {
    switch (spec.kind) {
        case K::Analog: {
            const analog_conf &a = table.analog[spec.index];
            return {a.Port, a.Time, a.Type, a.State};
        }
        case K::Digital: {
            const channel_conf &d = table.digital[spec.index];
            return {d.Port, d.Time, d.Type, d.State};
        }
        // Leaves the switch for the one-wire return below, which gives the function a return on
        // every path. A new kind without its own case would also end up reading the one-wire
        // table.
        case K::OneWire:
            break;
    }
    const channel_conf &w = table.onewire[spec.index];
    return {w.Port, w.Time, w.Type, w.State};
}

int32_t report_type(const ChannelSpec &spec, const ChannelFields &fields) {
    // One-wire channels report type 0 whatever Type their configuration holds.
    return spec.kind == K::OneWire ? 0 : fields.Type;
}

// Starts from the raw reading, which raw channels return unchanged, and replaces it by the T or R
// conversion where the spec asks for one.
int32_t channel_value(const conf_table &table, const ChannelSpec &spec, uint16_t raw) {
    int32_t value = raw;
    if (spec.conversion == C::T) {
        value = convert_T(raw, spec.volt_kind);
    } else if (spec.conversion == C::R) {
        value = convert_R(raw, spec.volt_kind);
    }
    // Polyn works from raw, not from the converted value, and overrides it. With FORMULA_POLYN
    // configured, A10 returns poly() and drops its convert_R result, while A13, whose spec has
    // polyn off, keeps convert_R. The flag belongs on analog specs only, because index is used on
    // the analog table here.
    if (spec.polyn) {
        const analog_conf &a = table.analog[spec.index];
        if (a.Formula == FORMULA_POLYN) {
            value = poly(raw, a.A, a.B, a.C, spec.volt_kind);
        }
    }
    return value;
}

void print_reading(const ChannelSpec &spec, uint16_t raw, int32_t value, int32_t port,
                   uint64_t word) {
    if (spec.raw_line) {
        printf("[%s]:%d\n", spec.raw_label, raw);
    }
    printf("[%s]:%d & %s is:%d & send:%ld\n", spec.value_label, value,
           spec.port_capital ? "Port" : "port", port, static_cast<long>(word));
}

}  // namespace emu
