/* A caller of the installed libecpri, built outside the source tree: starts the driver on the
 * addresses given, writes and reads the board's scratch register over Etherbone, takes a short
 * RX capture and checks the board's sample ramp, then stops.
 *   ecpri_consumer HOST_ADDR BOARD_ADDR
 * Exit status 0 when everything checks out. */
#include <arpa/inet.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <ecpri_driver.h>
#include <ecpri_version.h>

#if !ECPRI_VERSION_CHECK(1, 0, 0)
#error "needs ecpri 1.0.0 or later"
#endif

#define REG_SCRATCH 0x00000004u
#define SCRATCH_VALUE 0x5A5A1234u
#define CAPTURE_WORDS (1022u * 4u) /* four packets of the board's default size */

/* Host and board ends of the real-time-control, channel 0 IQ and Etherbone transports. */
static void aim_driver(ecpri_driver_st *drv, uint32_t host, uint32_t board) {
    for (int k = 0; k < 2; ++k) {
        drv->src_xports[k].me_ipaddr = host;
        drv->src_xports[k].other_ipaddr = board;
        drv->snk_xports[k].me_ipaddr = host;
        drv->snk_xports[k].other_ipaddr = board;
    }
    drv->ctr_xports.me_ipaddr = host;
    drv->ctr_xports.other_ipaddr = board;
}

/* The board's ramp: frame n is 2n, 2n + 1 and their complements, frames continuing by 2. */
static int ramp_holds(const uint16_t *w, size_t frames) {
    for (size_t k = 0; k < frames; ++k) {
        const uint16_t *f = w + 4 * k;
        if (f[1] != (uint16_t)(f[0] + 1) || (f[0] ^ f[2]) != 0xFFFF || (f[1] ^ f[3]) != 0xFFFF ||
            (k > 0 && f[0] != (uint16_t)(f[-4] + 2))) {
            fprintf(stderr, "frame %zu breaks the ramp: %04x %04x %04x %04x\n", k, f[0], f[1], f[2],
                    f[3]);
            return 0;
        }
    }
    return 1;
}

/* What the start allocated and the stop leaves: the receive slots and the Etherbone socket. */
static void release_transports(ecpri_driver_st *drv) {
    for (uint32_t k = 0; k <= drv->block_node.n_channels && k < ECPRI_MAX_XPORTS; ++k) {
        for (int b = 0; b < ECPRI_RECV_BATCH; ++b) {
            free(drv->src_xports[k].buf_rds[b]);
            free(drv->snk_xports[k].buf_rds[b]);
        }
    }
    if (drv->ctr_xports.sockfd >= 0) {
        close(drv->ctr_xports.sockfd);
    }
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s HOST_ADDR BOARD_ADDR\n", argv[0]);
        return 2;
    }
    printf("ecpri %s\n", ECPRI_VERSION_STRING);
    ecpri_driver_st *drv = calloc(1, sizeof *drv);
    if (drv == NULL) {
        return 1;
    }
    ecpri_init_value(drv);
    aim_driver(drv, inet_addr(argv[1]), inet_addr(argv[2]));
    if (ecpri_run_proc(drv, "consumer") != 0) {
        fprintf(stderr, "driver start failed\n");
        return 1;
    }

    int ok = 1;
    mboardaxil_writel(&drv->ctr_xports, REG_SCRATCH, SCRATCH_VALUE);
    const uint32_t scratch = mboardaxil_readl(&drv->ctr_xports, REG_SCRATCH);
    printf("scratch register: 0x%08x\n", scratch);
    if (scratch != SCRATCH_VALUE) {
        fprintf(stderr, "scratch register read back 0x%08x\n", scratch);
        ok = 0;
    }

    channel_st *ch = &drv->block_node.channel[0];
    static uint16_t samples[CAPTURE_WORDS * 4];
    void *planes[2] = {samples, NULL};
    pkt_info_st info = {0};
    ecradio_start_radio_rx(ch, CAPTURE_WORDS);
    const int64_t got = rx_streamer(ch, planes, sizeof samples, &info, 0, 2000, SC16X1);
    printf("RX capture: %lld bytes\n", (long long)got);
    if (got != (int64_t)sizeof samples || !ramp_holds(samples, CAPTURE_WORDS)) {
        fprintf(stderr, "RX capture of %zu bytes gave %lld\n", sizeof samples, (long long)got);
        ok = 0;
    }

    ecpri_stop_proc(drv);
    release_transports(drv);
    free(drv);
    puts(ok ? "ecpri consumer: ok" : "ecpri consumer: FAILED");
    return ok ? 0 : 1;
}
