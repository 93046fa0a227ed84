// Benchmark of the register paths against the simulated board on loopback: real-time-control
// accesses (caller -> send worker -> write worker -> board -> read worker -> acknowledgement
// worker -> caller) and Etherbone reads (one request, one reply in the caller's thread), each
// beside a raw UDP ping-pong of the same datagram size measured in the same run.
//
//   rtc_etherbone_bench [round trips per series, default 20000]
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "board_sim.h"
#include "ecpri_driver.h"
#include "latency_stats.h"
#include "loopback_addresses.h"
#include "program_cli.h"
#include "quiet_stdout.h"
#include "udp_ping_pong.h"

namespace {

// Loopback pairs of the benchmarks' area.
// The driver and the simulated board: 127.70.1.1 and 127.70.1.2.
ecpri_test::LoopbackPair driver_pair() {
    return ecpri_test::loopback_pair(70, 1);
}
constexpr const char *kPingNear = "127.70.2.1";
constexpr const char *kPingFar = "127.70.2.2";
constexpr uint16_t kPingPort = 7000;
constexpr size_t kRtcDatagram = 32;        // a padded untimed request or acknowledgement
constexpr size_t kEtherboneDatagram = 20;  // a register read and its reply

ecpri_driver_st *start_driver() {
    auto *drv = static_cast<ecpri_driver_st *>(calloc(1, sizeof(ecpri_driver_st)));
    ecpri_init_value(drv);
    ecpri_test::aim_driver_at(*drv, driver_pair());
    ecpri_run_proc(drv, "");
    return drv;
}

void stop_driver(ecpri_driver_st *drv) {
    ecpri_stop_proc(drv);
    for (xports_st *side : {drv->src_xports, drv->snk_xports}) {
        for (int k = 0; k < 2; ++k) {
            for (auto &b : side[k].buf_rds) {
                free(b);
            }
        }
    }
    close(drv->ctr_xports.sockfd);
    free(drv);
}

void print_pair(FILE *out, const char *name, const bench::Summary &path,
                const bench::Summary &raw) {
    fprintf(out, "%-22s %12.0f %10.1f %10.1f %9zu\n", name, path.per_second, path.p50_us,
            path.p99_us, path.failures);
    fprintf(out, "%-22s %12.0f %10.1f %10.1f %9zu\n", "  raw UDP ping-pong", raw.per_second,
            raw.p50_us, raw.p99_us, raw.failures);
    fprintf(out, "%-22s %12.3f %10.2f %10.2f\n", "  ratio path/raw",
            path.per_second / raw.per_second, path.p50_us / raw.p50_us, path.p99_us / raw.p99_us);
}

}  // namespace

int main(int argc, char **argv) {
    program_cli::App app("rtc_etherbone_bench",
                         "Real-time-control accesses and Etherbone reads against the simulated "
                         "board,\neach beside a raw loopback UDP ping-pong of the same size.");
    size_t n = 20000;
    program_cli::add_number(app, "round_trips", n, 1, 100000000, "round trips per series (20000)");
    if (const auto status = app.parse_command_line(argc, argv)) {
        return *status;
    }
    FILE *out = quiet_stdout();

    boardsim::BoardConfig config;
    config.host_addr = driver_pair().host;
    config.board_addr = driver_pair().board;
    boardsim::Board board(config);
    board.core(0).poke(0x214, 0x1234);
    board.bus().poke(0x4, 0x5678);
    ecpri_driver_st *drv = start_driver();
    channel_st *ch = &drv->block_node.channel[0];

    bench::UdpPingPong ping_rtc(kPingNear, kPingFar, kPingPort, kRtcDatagram);
    const bench::Summary raw_rtc = bench::run_series(n, [&] { return ping_rtc.round_trip(); });
    const bench::Summary rtc = bench::run_series(n, [&] {
        rtc_reg_st send{};
        send.dstid = 0xBAD0;
        send.addr = 0x214;
        return rtc_master_reg_read(ch, &send).status == 0;
    });

    bench::UdpPingPong ping_eb(kPingNear, kPingFar, kPingPort + 1, kEtherboneDatagram);
    const bench::Summary raw_eb = bench::run_series(n, [&] { return ping_eb.round_trip(); });
    const bench::Summary eb =
        bench::run_series(n, [&] { return etherbone_readl(&drv->ctr_xports, 0x4) == 0x5678; });

    stop_driver(drv);
    fprintf(out, "%zu round trips per series, loopback\n", n);
    fprintf(out, "%-22s %12s %10s %10s %9s\n", "series", "per second", "p50 us", "p99 us",
            "failures");
    print_pair(out, "RTC register read", rtc, raw_rtc);
    print_pair(out, "Etherbone read", eb, raw_eb);
    fclose(out);
    return 0;
}
