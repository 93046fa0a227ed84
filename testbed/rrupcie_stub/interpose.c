/* C library hooks of the stand-in: calls on the device path and its descriptors go to the
 * board model, every other call passes through to the next definition (the C library, or a
 * sanitizer runtime in front of it). Linked into a program, or preloaded into one. */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "stub_hooks.h"

extern void __chk_fail(void) __attribute__((noreturn));

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef void *(*mmap_fn)(void *, size_t, int, int, int, off_t);
typedef int (*munmap_fn)(void *, size_t);
typedef ssize_t (*read_fn)(int, void *, size_t);
typedef ssize_t (*write_fn)(int, const void *, size_t);
typedef int (*poll_fn)(struct pollfd *, nfds_t, int);
typedef int (*close_fn)(int);

/* The next definition of a C library function, looked up once. */
static void *next_definition(void **slot, const char *name) {
    void *fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (fn == NULL) {
        fn = dlsym(RTLD_NEXT, name);
        if (fn == NULL) {
            abort();
        }
        __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

#define NEXT(type, name)                            \
    static type next_##name(void) {                 \
        static void *slot;                          \
        return (type)next_definition(&slot, #name); \
    }

NEXT(open_fn, open)
NEXT(open_fn, open64)
NEXT(openat_fn, openat)
NEXT(openat_fn, openat64)
NEXT(ioctl_fn, ioctl)
NEXT(mmap_fn, mmap)
NEXT(mmap_fn, mmap64)
NEXT(munmap_fn, munmap)
NEXT(read_fn, read)
NEXT(write_fn, write)
NEXT(poll_fn, poll)
NEXT(close_fn, close)

void *rrupcie_real_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
    return next_mmap()(addr, len, prot, flags, fd, offset);
}
int rrupcie_real_munmap(void *addr, size_t len) {
    return next_munmap()(addr, len);
}
int rrupcie_real_poll(struct pollfd *fds, nfds_t n, int timeout_ms) {
    return next_poll()(fds, n, timeout_ms);
}
int rrupcie_real_close(int fd) {
    return next_close()(fd);
}

static int device_fd(int fd) {
    return rrupcie_stub_any_device_file() && rrupcie_stub_is_device_fd(fd);
}

static int device_path(int dirfd, const char *path) {
    return path != NULL && (path[0] == '/' || dirfd == AT_FDCWD) &&
           rrupcie_stub_is_device_path(path);
}

static mode_t mode_arg(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
}

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (device_path(AT_FDCWD, path)) {
        return rrupcie_stub_open(flags);
    }
    return next_open()(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (device_path(AT_FDCWD, path)) {
        return rrupcie_stub_open(flags);
    }
    return next_open64()(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (device_path(dirfd, path)) {
        return rrupcie_stub_open(flags);
    }
    return next_openat()(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (device_path(dirfd, path)) {
        return rrupcie_stub_open(flags);
    }
    return next_openat64()(dirfd, path, flags, mode);
}

/* Fortified forms: opens without a mode. */
int __open_2(const char *path, int flags) {
    return open(path, flags);
}
int __open64_2(const char *path, int flags) {
    return open64(path, flags);
}
int __openat_2(int dirfd, const char *path, int flags) {
    return openat(dirfd, path, flags);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (device_fd(fd)) {
        return rrupcie_stub_ioctl(fd, request, arg);
    }
    return next_ioctl()(fd, request, arg);
}

void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
    if (fd >= 0 && device_fd(fd)) {
        return rrupcie_stub_mmap(addr, len, prot, flags, fd, offset);
    }
    return next_mmap()(addr, len, prot, flags, fd, offset);
}

void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
    if (fd >= 0 && device_fd(fd)) {
        return rrupcie_stub_mmap(addr, len, prot, flags, fd, offset);
    }
    return next_mmap64()(addr, len, prot, flags, fd, offset);
}

int munmap(void *addr, size_t len) {
    if (rrupcie_stub_any_device_mapping()) {
        rrupcie_stub_unmapping(addr, len);
    }
    return next_munmap()(addr, len);
}

ssize_t read(int fd, void *buf, size_t len) {
    if (device_fd(fd)) {
        return rrupcie_stub_read(fd, buf, len);
    }
    return next_read()(fd, buf, len);
}

ssize_t __read_chk(int fd, void *buf, size_t len, size_t buflen) {
    if (len > buflen) {
        __chk_fail();
    }
    return read(fd, buf, len);
}

ssize_t write(int fd, const void *buf, size_t len) {
    if (device_fd(fd)) {
        return rrupcie_stub_write(fd, buf, len);
    }
    return next_write()(fd, buf, len);
}

int poll(struct pollfd *fds, nfds_t n, int timeout_ms) {
    if (rrupcie_stub_any_device_file()) {
        const int rc = rrupcie_stub_poll(fds, n, timeout_ms);
        if (rc != RRUPCIE_STUB_NOT_DEVICE) {
            return rc;
        }
    }
    return next_poll()(fds, n, timeout_ms);
}

int __poll_chk(struct pollfd *fds, nfds_t n, int timeout_ms, size_t fdslen) {
    if (fdslen / sizeof(*fds) < n) {
        __chk_fail();
    }
    return poll(fds, n, timeout_ms);
}

int close(int fd) {
    if (device_fd(fd)) {
        rrupcie_stub_closing(fd);
    }
    return next_close()(fd);
}
