/* C library hooks of the stand-in: calls on the device path and its descriptors go to the
 * board model, every other call passes through to the next definition (the C library, or a
 * sanitizer runtime in front of it). Linked into a program, or preloaded into one. Built
 * without sanitizer instrumentation: a sanitizer runtime calls some of these while it starts,
 * so they decide without calling into the model whether a call is the device's. */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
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

/* Device descriptors (a bit each) and device mappings, and the device path in two buffers:
 * a new path is written into the one not in use and then published. */
static unsigned char device_fds[RRUPCIE_HOOKS_MAX_FDS / 8];
static size_t device_mappings;
static char device_paths[2][PATH_MAX] = {"/dev/rrupcie0", ""};
static int active_path;

void rrupcie_hooks_set_device_path(const char *path) {
    const int next = 1 - __atomic_load_n(&active_path, __ATOMIC_ACQUIRE);
    strncpy(device_paths[next], path, PATH_MAX - 1);
    device_paths[next][PATH_MAX - 1] = '\0';
    __atomic_store_n(&active_path, next, __ATOMIC_RELEASE);
}

void rrupcie_hooks_mark_device_fd(int fd, int is_device) {
    if (fd < 0 || fd >= RRUPCIE_HOOKS_MAX_FDS) {
        return;
    }
    const unsigned char bit = (unsigned char)(1u << (fd % 8));
    if (is_device) {
        __atomic_fetch_or(&device_fds[fd / 8], bit, __ATOMIC_RELEASE);
    } else {
        __atomic_fetch_and(&device_fds[fd / 8], (unsigned char)~bit, __ATOMIC_RELEASE);
    }
}

void rrupcie_hooks_set_mapping_count(size_t n) {
    __atomic_store_n(&device_mappings, n, __ATOMIC_RELEASE);
}

static int device_fd(int fd) {
    return fd >= 0 && fd < RRUPCIE_HOOKS_MAX_FDS &&
           ((__atomic_load_n(&device_fds[fd / 8], __ATOMIC_ACQUIRE) >> (fd % 8)) & 1);
}

static int device_path(int dirfd, const char *path) {
    if (path == NULL || (path[0] != '/' && dirfd != AT_FDCWD)) {
        return 0;
    }
    return strcmp(path, device_paths[__atomic_load_n(&active_path, __ATOMIC_ACQUIRE)]) == 0;
}

/* The mode argument of an open call, present only when the flags create a file. */
#define MODE_ARG(flags)                    \
    mode_t mode = 0;                       \
    if ((flags) & (O_CREAT | O_TMPFILE)) { \
        va_list ap;                        \
        va_start(ap, flags);               \
        mode = va_arg(ap, mode_t);         \
        va_end(ap);                        \
    }

int open(const char *path, int flags, ...) {
    MODE_ARG(flags);
    return device_path(AT_FDCWD, path) ? rrupcie_stub_open(flags) : next_open()(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    MODE_ARG(flags);
    return device_path(AT_FDCWD, path) ? rrupcie_stub_open(flags)
                                       : next_open64()(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
    MODE_ARG(flags);
    return device_path(dirfd, path) ? rrupcie_stub_open(flags)
                                    : next_openat()(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    MODE_ARG(flags);
    return device_path(dirfd, path) ? rrupcie_stub_open(flags)
                                    : next_openat64()(dirfd, path, flags, mode);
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
    if (device_fd(fd)) {
        return rrupcie_stub_mmap(addr, len, prot, flags, fd, offset);
    }
    return next_mmap()(addr, len, prot, flags, fd, offset);
}

void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
    if (device_fd(fd)) {
        return rrupcie_stub_mmap(addr, len, prot, flags, fd, offset);
    }
    return next_mmap64()(addr, len, prot, flags, fd, offset);
}

int munmap(void *addr, size_t len) {
    if (__atomic_load_n(&device_mappings, __ATOMIC_ACQUIRE) != 0) {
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
    for (nfds_t i = 0; i < n; ++i) {
        if (device_fd(fds[i].fd)) {
            return rrupcie_stub_poll(fds, n, timeout_ms);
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
