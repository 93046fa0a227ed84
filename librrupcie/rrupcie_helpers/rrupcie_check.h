/* Shared by the PCIe units: the result check of every kernel driver request and the process
 * end it leads to. Internal to the driver library. */
#ifndef RRUPCIE_HELPERS_RRUPCIE_CHECK_H
#define RRUPCIE_HELPERS_RRUPCIE_CHECK_H

#include <stdint.h>
#include <sys/ioctl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A status other than 0 prints "Failed ioctl at <file>:<line>: <errno text>" on stderr and
 * ends the process at once with a failure status. */
void _check_ioctl(int status, const char *file, int line);

/* Ends the process at once with a failure status (stdout is flushed first). */
__attribute__((noreturn)) void rrupcie_exit_failure(void);

#ifdef __cplusplus
}
#endif

/* One request on the device whose result goes through the check, reported with the calling
 * source file and line. */
#define RRUPCIE_REQUEST(fd, request, record) \
    _check_ioctl(ioctl((fd), (request), (record)), __FILE_NAME__, __LINE__)

#endif
