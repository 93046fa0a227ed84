/* Between the C library hooks (interpose.c) and the board model. Internal to the stand-in. */
#ifndef RRUPCIE_STUB_HOOKS_H
#define RRUPCIE_STUB_HOOKS_H

#include <poll.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the hooks know without calling into the model, so that calls on other paths and
 * descriptors pass straight through (also while a sanitizer runtime is still starting, before
 * instrumented code may run). Kept up to date by the model under its lock. */
#define RRUPCIE_HOOKS_MAX_FDS 4096 /* device descriptors are below this */
void rrupcie_hooks_set_device_path(const char *path);
void rrupcie_hooks_mark_device_fd(int fd, int is_device);
void rrupcie_hooks_set_mapping_count(size_t n);

int rrupcie_stub_open(int flags);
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
