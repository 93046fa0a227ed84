// Benchmark of the board bring-up against the simulated board on loopback: wall time of the
// board checks and the run (stream cores, SPI check, AD9361 with the start values, LVDS)
// beside its fixed waits and its register accesses at the Etherbone round trip measured in
// the same run. The rest of the wall time is transport cost beyond one round trip per access.
//
//   bringup_bench [bring-ups, default 10]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "board_sim.h"
#include "board_start_values.h"
#include "ecpri_driver.h"
#include "loopback_addresses.h"
#include "program_cli.h"
#include "quiet_stdout.h"

namespace {

// The driver and the simulated board: 127.119.1.1 and 127.119.1.2.
constexpr uint8_t kArea = 119;
constexpr int kRoundTrips = 2000;

// Waits the bring-up prescribes, in ms: GPS reset 5 and the clock report 10 of the board
// checks; the run's first 10, two allocations of 1, the reset line's 1 + 1, the sync pulse's
// 1, the settling 10 before the preamplifiers, the LVDS reset's 1 and its clock report 10.
constexpr double kFixedWaitsMs = 5 + 10 + 10 + 1 + 1 + 1 + 1 + 1 + 10 + 1 + 10;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The bring-up's two steps, on the benchmark's own pair (ecpri_board_init_and_run itself
// takes the build's addresses).
int32_t bring_up(ecpri_driver_st *drv, ecpri_board_init_value_st v) {
    const int32_t init = ecpri_board_init(&drv->ctr_xports, 0, 0, 0, 1, 0, 0, 0);
    if (init != 0) {
        return init;
    }
    return ecpri_board_run(drv, 1, v.tx_lo_freq_khz, v.tx_smp_frq_hz, v.tx_rf_frq_hz,
                           v.attenuation_mdb, v.rx_lo_freq_khz, v.rx_smp_frq_hz, v.rx_rf_frq_hz,
                           v.rx_gc_mode, v.rx_rf_gain);
}

double etherbone_round_trip_us(ecpri_driver_st *drv) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
        mboardaxil_readl(&drv->ctr_xports, 0x4);
    }
    return ms_since(t0) * 1000.0 / kRoundTrips;
}

double rtc_round_trip_us(ecpri_driver_st *drv) {
    channel_st *ch = &drv->block_node.channel[0];
    rtc_reg_st req{};
    req.dstid = ch->tx_channel.next_dst_id;
    req.addr = 0x30;
    const auto t0 = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
        rtc_master_reg_read(ch, &req);
    }
    return ms_since(t0) * 1000.0 / kRoundTrips;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    program_cli::App app("bringup_bench",
                         "Board bring-up against the simulated board: wall time beside its "
                         "fixed waits and\nits register accesses at the measured Etherbone "
                         "round trip.");
    int runs = 10;
    program_cli::add_number(app, "bring_ups", runs, 1, 100000,
                            "bring-ups; the median is reported (10)");
    if (const auto status = app.parse_command_line(argc, argv)) {
        return *status;
    }
    const ecpri_test::LoopbackPair pair = ecpri_test::loopback_pair(kArea, 1);
    boardsim::BoardConfig config;
    config.host_addr = pair.host;
    config.board_addr = pair.board;
    boardsim::Board board(config);

    FILE *out = quiet_stdout();
    auto *drv = static_cast<ecpri_driver_st *>(calloc(1, sizeof(ecpri_driver_st)));
    ecpri_init_value(drv);
    ecpri_test::aim_driver_at(*drv, pair);
    ecpri_run_proc(drv, "");

    std::vector<double> walls;
    size_t etherbone = 0;
    uint64_t rtc = 0;
    int failures = 0;
    for (int r = 0; r < runs; ++r) {
        board.bus().clear_log();
        const uint64_t rtc0 = board.endpoint_stats().rtc_requests;
        const auto t0 = Clock::now();
        failures += bring_up(drv, ecpri_test::sample_start_values()) != 0 ? 1 : 0;
        walls.push_back(ms_since(t0));
        etherbone = board.bus().access_log().size();
        rtc = board.endpoint_stats().rtc_requests - rtc0;
    }
    const double eb_us = etherbone_round_trip_us(drv);
    const double rtc_us = rtc_round_trip_us(drv);
    ecpri_stop_proc(drv);

    const double wall = median(walls);
    const double budget = kFixedWaitsMs + static_cast<double>(etherbone + rtc) * eb_us / 1000.0;
    fprintf(out, "bring-up (board checks + run with AD9361), median of %d, %d failed\n", runs,
            failures);
    fprintf(out, "  wall time                 %9.2f ms\n", wall);
    fprintf(out, "  fixed waits               %9.2f ms\n", kFixedWaitsMs);
    fprintf(out, "  Etherbone accesses        %9zu\n", etherbone);
    fprintf(out, "  RTC accesses              %9llu\n", static_cast<unsigned long long>(rtc));
    fprintf(out, "  Etherbone round trip      %9.2f us (same run)\n", eb_us);
    fprintf(out, "  RTC round trip            %9.2f us (same run)\n", rtc_us);
    fprintf(out, "  waits + accesses x EB rtt %9.2f ms\n", budget);
    fprintf(out, "  wall / (waits + accesses) %9.2f  (target <= 1.5)\n", wall / budget);
    fprintf(out, "  wall / fixed waits        %9.2f\n", wall / kFixedWaitsMs);
    fclose(out);
    return failures == 0 ? 0 : 1;
}
