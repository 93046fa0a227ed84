// Benchmarks whose code under test prints progress lines on stdout: those go to /dev/null and
// the figures to the stream returned here, the real stdout.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

inline FILE *quiet_stdout() {
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
    return fdopen(saved, "w");
}
