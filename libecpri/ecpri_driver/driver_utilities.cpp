// Small exported utilities of the driver library (not part of the SDR call library's build).
#ifndef ECPRI_FLAVOR_SDRTARVO

#include <poll.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>

#include "ecpri_driver.h"

extern "C" {

void timee(void) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm local;
    localtime_r(&tv.tv_sec, &local);
    char seconds[64];
    strftime(seconds, sizeof(seconds), "%Y-%m-%d %H:%M:%S", &local);
    char stamp[80];
    snprintf(stamp, sizeof(stamp), "%s:%03d", seconds, static_cast<int>(tv.tv_usec / 1000));
    printf("current time: %s \n", stamp);
}

bool wait_for_recv_ready(int sock_fd, int32_t timeout_ms) {
    pollfd p{sock_fd, POLLIN, 0};
    // A descriptor that poll reports invalid or failed is not readable.
    return poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN) != 0;
}

}  // extern "C"

#endif
