// Result check of the kernel driver's requests.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "rrupcie_check.h"

extern "C" {

void rrupcie_exit_failure(void) {
    // _exit skips stdio's own flush at process end, so buffered stdout text would be lost without
    // this.
    fflush(stdout);
    _exit(EXIT_FAILURE);
}

void _check_ioctl(int status, const char *file, int line) {
    if (status == 0) {
        return;
    }
    // errno is saved before any library call can overwrite it.
    const int err = errno;
    fprintf(stderr, "Failed ioctl at %s:%d: %s\n", file, line, strerror(err));
    rrupcie_exit_failure();
}

}  // extern "C"
