// Benchmarks: the driver prints progress and slow-step lines on stdout; the figures go to the
// real one, returned as a stream, while file descriptor 1 goes to /dev/null.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace bench {

inline FILE *quiet_stdout() {
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
    return fdopen(saved, "w");
}

}  // namespace bench
