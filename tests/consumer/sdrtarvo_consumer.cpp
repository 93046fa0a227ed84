// A caller of the installed libsdrtarvo, built outside the source tree as C++: opens a handle,
// starts the driver on the addresses given, reads the board's scratch register over Etherbone
// and the UART core's status through the tunnel, takes a short RX capture with msdr_read, and
// closes the handle.
//   sdrtarvo_consumer HOST_ADDR BOARD_ADDR
// Exit status 0 when everything checks out.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <ecpri_driver.h>
#include <ecpri_version.h>
#include <ecuart.h>
#include <sdr_interface.h>

// The SDR call library's driver object has the wider Etherbone counter: a caller compiled
// without the library's flavor would lay the object out differently.
static_assert(sizeof(xports_st::etbseqnumber) == 4, "ECPRI_FLAVOR_SDRTARVO not defined");

namespace {

constexpr uint32_t kRegScratch = 0x00000004;
constexpr uint64_t kCaptureFrames = 1022 * 4;
constexpr uint32_t kPlaneBytes = kCaptureFrames * 8;  // complex float per channel

struct Closer {
    void operator()(RavarOVIState *s) const { msdr_close(s); }
};
using Handle = std::unique_ptr<RavarOVIState, Closer>;

void aim_driver(ecpri_driver_st &drv, uint32_t host, uint32_t board) {
    for (xports_st *side : {drv.src_xports, drv.snk_xports}) {
        for (int k = 0; k < 2; ++k) {
            side[k].me_ipaddr = host;
            side[k].other_ipaddr = board;
        }
    }
    drv.ctr_xports.me_ipaddr = host;
    drv.ctr_xports.other_ipaddr = board;
}

bool check(bool good, const char *what) {
    if (!good) {
        std::fprintf(stderr, "failed: %s\n", what);
    }
    return good;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HOST_ADDR BOARD_ADDR\n", argv[0]);
        return 2;
    }
    std::printf("sdrtarvo %s\n", ECPRI_VERSION_STRING);
    Handle s(msdr_open(nullptr));
    if (!s || check_driver_obj_exist(s.get()) != 0) {
        return 1;
    }
    ecpri_init_value(s.get());
    aim_driver(*s, inet_addr(argv[1]), inet_addr(argv[2]));
    if (ecpri_run_proc(s.get(), "consumer") != 0) {
        std::fprintf(stderr, "driver start failed\n");
        return 1;
    }

    bool ok = true;
    mboardaxil_writel(&s->ctr_xports, kRegScratch, 0xC0FFEE01);
    ok &= check(mboardaxil_readl(&s->ctr_xports, kRegScratch) == 0xC0FFEE01,
                "scratch register over Etherbone");

    struct ecuart_status uart {};
    ok &= check(ecuart_status(s.get(), &uart) == 0 && uart.wrbuf_free > 0,
                "UART status through the tunnel");
    std::printf("UART: %u bytes waiting, %u places free\n", uart.rdbuf_full, uart.wrbuf_free);

    std::vector<unsigned char> plane0(kPlaneBytes), plane1(kPlaneBytes);
    void *planes[2] = {plane0.data(), plane1.data()};
    uint64_t time_stamp = 0;
    ecradio_start_radio_rx(&s->block_node.channel[0], kCaptureFrames);
    const int64_t got = msdr_read(s.get(), &time_stamp, planes, kPlaneBytes, 0, 2000);
    std::printf("RX capture: %lld bytes per channel\n", static_cast<long long>(got));
    ok &= check(got == kPlaneBytes, "RX capture of the whole burst");

    s.reset();
    std::puts(ok ? "sdrtarvo consumer: ok" : "sdrtarvo consumer: FAILED");
    return ok ? 0 : 1;
}
