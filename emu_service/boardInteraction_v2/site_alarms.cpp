// RET alarm polling.
#include "site_alarms.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "site_config.h"
#include "site_datagrams.h"
#include "site_modbus.h"
#include "site_registers.h"
#include "site_ret_commands.h"
#include "site_state.h"

namespace emu {

namespace {

// RETs above 5 have no event ids.
constexpr int kMaxRets = 5;

// Indexed by the same k that is added to MB_RET_ALARM and passed to ret_alarm_event, so the order
// here must follow the alarm registers.
constexpr const char *kAlarmLines[EMU_RET_ALARMS] = {
    "ALARM*****MOTOR-JAM",     "ALARM*****ACTUATOR-JAM",  "ALARM*****NotCalibrated",
    "ALARM*****NotConfigured", "ALARM*****HardwareError", "ALARM*****ActuatorInteference",
};

bool ask_alarm_check(int ret) {
    ModbusSession s;
    // The RET number goes first, and a failed write of it stops the command from being sent. The
    // session ends on return, before the caller's wait.
    return s.write(MB_RET_NUMBER, static_cast<uint16_t>(ret)) &&
           s.write(MB_RET_COMMAND, kRetAlarmCheck);
}

void report_alarms(int ret) {
    for (int k = 0; k < EMU_RET_ALARMS; ++k) {
        uint16_t v = 0;
        // One failed read ends this RET's scan, but alarms already sent for it stand.
        if (!modbus_read_one(MB_RET_ALARM + k, v)) {
            fprintf(stderr, "alarms of RET %d skipped\n", ret);
            return;
        }
        if (v == 1) {
            puts(kAlarmLines[k]);
            send_report(ret_alarm_event(ret, k), 0, REPORT_EVENT);
        }
    }
}

}  // namespace

void alarm_poll() {
    puts("ALARM_CHECK");
    // An NRET of 7 polls RETs 1 to 5; zero polls none, yet the not-responding check below still
    // runs.
    const int rets = std::min<int>(NRET, kMaxRets);
    for (int n = 1; n <= rets; ++n) {
        if (!ask_alarm_check(n)) {
            fprintf(stderr, "alarm check of RET %d skipped\n", n);
            continue;
        }
        ret_command_wait();
        report_alarms(n);
    }
    check_ret_not_responding("\n*********RET is not responding/ALARM CHECK*****************");
}

void *threadAlarmret(void *) {
    for (;;) {
        while (!Alarmflag) {
            usleep(1000);
        }
        if (CAlarm) {
            alarm_poll();
        }
        // Cleared even with CAlarm off, so an old mark cannot start a poll when polling is
        // switched on later.
        Alarmflag = 0;
        usleep(1000);
    }
    return nullptr;
}

}  // namespace emu
