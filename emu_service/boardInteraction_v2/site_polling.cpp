// The polling loop and its one-time steps.
#include "site_polling.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "site_channels.h"
#include "site_datagrams.h"
#include "site_modbus.h"
#include "site_registers.h"
#include "site_state.h"

namespace emu {

namespace {

#if EMU_CHANNEL_PROFILE == 1

// Drives the site controller from the main thread. Each pass checks the firmware once after the
// first tick, reads the channels the tick thread has marked, forwards a radio state left by the
// command receiver and works off the start-up writes. Register accesses here use a session each,
// so other threads can get their transactions in between.
bool version_matches(uint16_t v) {
    printf("Firmware Version:%d\n", v);
    printf("Software Version:%d\n", 1);
    if (v == 1) {
        puts("version is correct");
        return true;
    }
    puts("The firmware version is not the same as the software version");
    return false;
}

#else

bool version_matches(uint16_t v) {
    static const char kSoftware[] = "1.4.1";
    char text[32];
    // The decimal digits become the dotted version: 141 gives 1, 4 and 1, so "1.4.1". From 1000 on
    // the first part grows, as 1410 gives "14.1.0".
    snprintf(text, sizeof(text), "%d.%d.%d", v / 100, (v % 100) / 10, v % 10);
    printf("Firmware Version:%s\n", text);
    printf("Software Version:%s\n", kSoftware);
    if (strcmp(text, kSoftware) == 0) {
        puts("version is correct");
        return true;
    }
    puts("The Firmware version is not the same as the Software version");
    return false;
}

#endif

}  // namespace

bool firmware_check() {
    uint16_t v = 0;
    if (!modbus_read_one(MB_FIRMWARE_VERSION, v)) {
        v = 0;
    }
    if (version_matches(v)) {
        return true;
    }
    send_report(firmware_mismatch, 0, REPORT_EVENT);
    return false;
}

void StartupWrites::add(int reg, uint16_t value) {
    pending_.push_back({reg, value});
}

bool StartupWrites::attempt() {
    // Failures are gathered in a new list in their old order, so a write that succeeded is not
    // sent again.
    std::vector<Write> failed;
    for (const Write &w : pending_) {
        if (!modbus_write_one(w.reg, w.value)) {
            failed.push_back(w);
        }
    }
    pending_ = std::move(failed);
    return pending_.empty();
}

void PollingLoop::write_average(uint16_t value) {
    startup_.add(MB_AVERAGE, value);
    // The result can be ignored: a failed write stays in startup_, and start_up_writes repeats it.
    startup_.attempt();
}

void PollingLoop::pass() {
    if (firmware_checks_ == 0 && flagsecond) {
        firmware_check();
        // Set whatever the outcome, so a mismatch is reported once and not on every pass.
        firmware_checks_ = 1;
    }
    poll_channels();
    forward_radio_state();
    start_up_writes();
}

void PollingLoop::run() {
    for (;;) {
        pass();
        usleep(100);
    }
}

// A channel whose read fails is retried at its next period; the pass goes on with the others.
void PollingLoop::poll_channels() {
    const auto specs = channel_specs();
    // The same index selects the channel and its due mark, so the table must not have more than
    // kMarks entries.
    for (size_t i = 0; i < specs.size(); ++i) {
        if (!flag[i]) {
            continue;
        }
        const ChannelSpec &spec = specs[i];
        const ChannelFields f = channel_fields(*conf, spec);
        uint16_t raw = 0;
        // The tick also marks channels that are switched off; with State 0 nothing is read or sent
        // and the mark is just cleared.
        if (f.State != 0 && modbus_read_one(f.Port, raw)) {
            const int32_t value = channel_value(*conf, spec, raw);
            const uint64_t word = send_report(spec.id, value, report_type(spec, f));
            print_reading(spec, raw, value, f.Port, word);
        }
        flag[i] = 0;
    }
}

// The state is taken before it is written: one the backend sends meanwhile waits for the next
// pass, and is written whole.
void PollingLoop::forward_radio_state() {
    const auto state = take_radio_state();
    if (!state) {
        return;
    }
    modbus_write_one(MB_RADIO_ON, state->on ? 1 : 0);
    modbus_write_one(MB_RADIO_ALARM, state->alarm ? 1 : 0);
}

// The output lines are written on the first pass; a write that fails (and a failed averaging
// count) is repeated once per tick until it succeeds.
void PollingLoop::start_up_writes() {
    if (r != 0) {
        return;
    }
    if (!outputs_added_) {
        for (int i = 0; i < EMU_OUTPUT_LINES; ++i) {
            const output_conf &o = conf->output[i];
            // Any other State leaves the line unwritten.
            if (o.State == 0 || o.State == 1) {
                startup_.add(o.Port, static_cast<uint16_t>(o.State));
            }
        }
        outputs_added_ = true;
        startup_.attempt();
        // Passes are about 100 us apart; remembering the tick keeps a failing write from being
        // repeated on each of them.
        last_attempt_second_ = second;
    } else if (second != last_attempt_second_) {
        startup_.attempt();
        last_attempt_second_ = second;
    }
    // startup_ also holds a failed averaging count, so r stays 0 until that has been written too.
    if (startup_.done()) {
        r = 1;
    }
}

}  // namespace emu
