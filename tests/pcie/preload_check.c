/* A whole program with the stand-in preloaded: the shared driver library's calls on the
 * device reach it. Loop-mode zero-copy DMA through the loopback, the flash id and the self
 * test. Usage: preload_check <device path> */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "ecpri_bist.h"
#include "rrupcie_dma.h"
#include "rrupcie_flash.h"

typedef unsigned long long (*looped_fn)(void);

/* Returns 1 so that a caller can report and leave in one statement. */
static int fail(const char *what) {
    fprintf(stderr, "preload check failed: %s\n", what);
    return 1;
}

/* Services the DMA once before asking for write buffers, fills every buffer offered, services it
   again to send them round, then reads back until none is left. */
static int loopback_round_trip(const char *path) {
    rrupcie_dma_ctrl dma;
    memset(&dma, 0, sizeof(dma));
    dma.use_reader = 1;
    dma.use_writer = 1;
    dma.loopback = 1;
    if (rrupcie_dma_init(&dma, path, 1) != 0) {
        return fail("open");
    }
    rrupcie_dma_process(&dma);
    int n = 0;
    for (uint8_t *buf; (buf = rrupcie_dma_next_write_buffer(&dma)) != NULL; ++n) {
        /* The buffer number is the fill byte. It stays below 128, so it fits a byte and each
           buffer is distinct; checking the first and last byte on return shows both order and full
           length. */
        memset(buf, n, RRUPCIE_DMA_BUFFER_SIZE);
    }
    rrupcie_dma_process(&dma);
    int back = 0;
    for (const uint8_t *buf; (buf = rrupcie_dma_next_read_buffer(&dma)) != NULL; ++back) {
        if (buf[0] != (uint8_t)back || buf[RRUPCIE_DMA_BUFFER_SIZE - 1] != (uint8_t)back) {
            rrupcie_dma_cleanup(&dma);
            return fail("looped data");
        }
    }
    rrupcie_dma_cleanup(&dma);
    return (n == 128 && back == n) ? 0 : fail("buffer counts");
}

int main(int argc, char **argv) {
    if (argc != 2) {
        return fail("usage: preload_check <device path>");
    }
    /* RTLD_DEFAULT searches the objects loaded into the process, so a null result shows the
       preload did not take effect. This comes first, before any call touches the device path. */
    const looped_fn looped = (looped_fn)dlsym(RTLD_DEFAULT, "rrupcie_stub_looped_buffers");
    if (looped == NULL) {
        return fail("the stand-in is not preloaded");
    }
    if (loopback_round_trip(argv[1]) != 0) {
        return 1;
    }
    const int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    if (fd < 0 || flash_read_id(fd, 0x9F) != 0x20BA18) {
        return fail("flash id");
    }
    /* The framed shift and the millisecond clock are calls of the shared library too. */
    flash_spi(fd, 8, 0x06, 0);
    /* Bit 0 of the status is busy and bit 1 write enable, so 0x02 means enabled and idle. After
       the 0x04 command both have to be clear. */
    const int latched = (flash_spi(fd, 16, 0x05, 0) & 0x03) == 0x02;
    flash_spi(fd, 8, 0x04, 0);
    if (!latched || (flash_spi(fd, 16, 0x05, 0) & 0x03) != 0) {
        return fail("flash status through the framed shift");
    }
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long before_ms = (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    const long long clock_ms = get_time_ms();
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long after_ms = (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    /* The library's clock has to fall between two readings taken around it, which requires the
       same monotonic clock, also cut down to whole milliseconds. */
    if (clock_ms < before_ms || clock_ms > after_ms) {
        return fail("millisecond clock");
    }
    close(fd);
    /* The round trip above has already looped buffers, so the self test is measured as a
       difference: 100 * 127 = 12700. */
    const unsigned long long before = looped();
    ecpri_bist1(argv[1]);
    if (looped() - before != 100 * 127) {
        return fail("self test packets");
    }
    puts(
        "preload check: DMA loopback, flash id and status, clock and self test through the "
        "preloaded stand-in");
    return 0;
}
