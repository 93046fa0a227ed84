// Benchmarks print their figures on the real stdout while the code they measure prints its
// progress lines to /dev/null.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace bench {

// Points stdout at /dev/null and returns a stream on the stdout it had.
inline FILE *quiet_stdout() {
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
    return fdopen(saved, "w");
}

}  // namespace bench
