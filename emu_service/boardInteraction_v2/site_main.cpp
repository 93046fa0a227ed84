// The site daemon: start-up, then the polling loop for ever.
#include <errno.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "emu_modbus_rtu.h"
#include "site_alarms.h"
#include "site_command_line.h"
#include "site_config.h"
#include "site_datagrams.h"
#include "site_polling.h"
#include "site_ret_commands.h"
#include "site_state.h"
#include "site_tick.h"

namespace {

#if EMU_CHANNEL_PROFILE == 1
// Brings the daemon up in a fixed order, then gives the main thread to the polling loop. The
// configuration is loaded before the worker threads start, and the serial link is opened after
// them. Threads that need Modbus block in their ModbusSession until set_modbus_ready, so ctx must
// be set and connected by then.
constexpr const char *kDevice = "/dev/ttyUSB0";
#else
constexpr const char *kDevice = "/dev/ttyS0";
#endif

bool start_threads() {
    void *(*const bodies[])(void *) = {emu::threadFunction, emu::threadrecvfromudp,
                                       emu::threadAlarmret};
    for (auto body : bodies) {
        pthread_t t;
        if (pthread_create(&t, nullptr, body, nullptr) != 0) {
            puts("Thread not created.");
            return false;
        }
        puts("Thread created successfully.");
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    emu::CommandLine cl;
    if (const auto status = emu::read_command_line(argc, argv, cl)) {
        return *status;  // --help, --version or a usage error
    }
    puts(
        "Usage--> <conf3.json_path> <Backend_ip> <Backend_port> <emu_service_ip> "
        "<emu_service_port> ");
    emu::print_addresses(cl);

    set_address(&addr1, cl.own_ip.c_str(), cl.own_port);
    open_backend_socket();
    set_address(&addr, cl.backend_ip.c_str(), cl.backend_port);

    conf = static_cast<conf_table *>(calloc(1, sizeof(conf_table)));
    if (conf == nullptr) {
        return 1;
    }
    open_conffile(cl.conf_path.c_str());

    if (pthread_mutex_init(&emu::lock, nullptr) != 0) {
        puts("\n mutex init has failed");
        return 1;
    }
    if (!start_threads()) {
        return 0;
    }

    modbus_t *mb = emu_modbus_new_rtu(kDevice, 9600, 'N', 8, 1);
    if (mb == nullptr) {
        fprintf(stderr, "Unable to create the libmodbus context\n");
        return -1;
    }
    emu::ctx = mb;
    pthread_mutex_lock(&emu::lock);
    const int slave = modbus_set_slave(mb, 1);
    pthread_mutex_unlock(&emu::lock);
    if (slave == -1) {
        fprintf(stderr, "Invalid slave ID\n");
        emu::ctx = nullptr;
        emu_modbus_free(mb);
        return -1;
    }
    if (emu_modbus_connect(mb) == -1) {
        fprintf(stderr, "Connection failed: %s\n", modbus_strerror(errno));
        send_report(connection_failed, 0, REPORT_EVENT);
        emu::ctx = nullptr;
        emu_modbus_free(mb);
        return -1;
    }
    emu::set_modbus_ready();

    emu::PollingLoop loop;
    loop.write_average(static_cast<uint16_t>(NAvarage & 0xFFFF));
    loop.run();
}
