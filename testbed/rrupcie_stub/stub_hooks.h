/* Between the C library hooks (interpose.c) and the board model. Internal to the stand-in. */
#ifndef RRUPCIE_STUB_HOOKS_H
#define RRUPCIE_STUB_HOOKS_H

#include <limits.h>
#include <poll.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result of rrupcie_stub_poll when no descriptor of the set belongs to the device. */
#define RRUPCIE_STUB_NOT_DEVICE INT_MIN

int rrupcie_stub_is_device_path(const char *path);
int rrupcie_stub_open(int flags);
/* Cheap test that lets every call on other descriptors pass straight through. */
int rrupcie_stub_any_device_file(void);
int rrupcie_stub_any_device_mapping(void);
int rrupcie_stub_is_device_fd(int fd);
int rrupcie_stub_ioctl(int fd, unsigned long request, void *arg);
void *rrupcie_stub_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset);
void rrupcie_stub_unmapping(void *addr, size_t len);
ssize_t rrupcie_stub_read(int fd, void *buf, size_t len);
ssize_t rrupcie_stub_write(int fd, const void *buf, size_t len);
int rrupcie_stub_poll(struct pollfd *fds, nfds_t n, int timeout_ms);
void rrupcie_stub_closing(int fd);

/* The C library's own functions (behind any sanitizer runtime). */
void *rrupcie_real_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset);
int rrupcie_real_munmap(void *addr, size_t len);
int rrupcie_real_poll(struct pollfd *fds, nfds_t n, int timeout_ms);
int rrupcie_real_close(int fd);

#ifdef __cplusplus
}
#endif

#endif
