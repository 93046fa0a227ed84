/*
 * Formats levelled log messages into a stack buffer and passes each line to the configured
 * callback in the calling thread. The public write functions all end in write_message, which
 * checks the level, appends the parts the mask asks for and then calls the callback. The settings
 * are separate atomics: each is read whole, but a group of them does not change as one, so the
 * output is to be set before other threads log.
 */
#include "zf_log.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Writes the newline over the byte that LineBuilder keeps free at p, and the + 1 counts it. The
// line goes out in one fwrite, without a terminating NUL.
void stderr_output(const zf_log_message *msg, void *) {
    *msg->p = '\n';
    fwrite(msg->buf, 1, static_cast<size_t>(msg->p - msg->buf) + 1, stderr);
}

// The output settings. Set once at start-up by the owner of the output, read by every writer.
struct Output {
    std::atomic<unsigned> mask{ZF_LOG_PUT_STD};
    std::atomic<void *> arg{nullptr};
    std::atomic<zf_log_output_cb> callback{stderr_output};
    std::atomic<int> level{ZF_LOG_VERBOSE};
    std::atomic<const char *> tag_prefix{nullptr};
};

// A function-local static is built on first use, so logging from another file's static initialiser
// already finds the defaults in place.
Output &output() {
    static Output out;
    return out;
}

char level_letter(int lvl) {
    // Indexed by the level itself; index 0 is a filler because the levels start at 1.
    static const char kLetters[] = "?VDIWEF";
    return (lvl >= ZF_LOG_VERBOSE && lvl <= ZF_LOG_FATAL) ? kLetters[lvl] : '?';
}

// Appends formatted text to the line, keeping one byte free at the end for the newline.
class LineBuilder {
  public:
    explicit LineBuilder(zf_log_message &msg) : msg_(msg) {}

    void vappend(const char *fmt, va_list ap) {
        const size_t room = static_cast<size_t>(msg_.e - msg_.p);
        // One byte of room is the reserved one, so nothing more fits.
        if (room <= 1) {
            return;
        }
        const int n = vsnprintf(msg_.p, room, fmt, ap);
        if (n > 0) {
            // vsnprintf returns the length the full text would have had, hence the cap. With 10
            // bytes of room and 20 characters of text, 9 characters and a NUL are stored, and p
            // moves by 9 onto that NUL.
            msg_.p += std::min(static_cast<size_t>(n), room - 1);
        }
    }

    void append(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        vappend(fmt, ap);
        va_end(ap);
    }

  private:
    zf_log_message &msg_;
};

void put_context(LineBuilder &line) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    line.append("%02d-%02d %02d:%02d:%02d.%03d %5d %5d ", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000),
                static_cast<int>(getpid()), static_cast<int>(gettid()));
}

void put_tag(zf_log_message &msg, LineBuilder &line, const char *tag) {
    line.append("%c ", level_letter(msg.lvl));
    msg.tag_b = msg.p;
    const char *prefix = output().tag_prefix.load();
    if (prefix && tag) {
        line.append("%s.%s", prefix, tag);
    } else if (prefix || tag) {
        line.append("%s", prefix ? prefix : tag);
    }
    // Taken before the separating space, so that tag_b to tag_e covers the prefix and tag alone.
    msg.tag_e = msg.p;
    if (msg.tag_e != msg.tag_b) {
        line.append(" ");
    }
}

void put_source(LineBuilder &line, const char *func, const char *file, unsigned lineno) {
    const char *base = strrchr(file, '/');
    line.append("%s@%s:%u ", func, base ? base + 1 : file, lineno);
}

// Formats one message into a stack buffer and hands it to the output.
void write_message(int lvl, const char *tag, const char *func, const char *file, unsigned lineno,
                   const void *mem, unsigned mem_size, const char *fmt, va_list ap) {
    Output &out = output();
    // Tested before any formatting, so a suppressed message costs little. ZF_LOG_NONE as the
    // output level lies above ZF_LOG_FATAL and silences all the named levels.
    if (lvl < out.level.load()) {
        return;
    }
    char buf[ZF_LOG_BUF_SZ];
    zf_log_message msg{};
    msg.lvl = lvl;
    msg.tag = tag;
    msg.buf = msg.p = buf;
    msg.e = buf + sizeof(buf);
    msg.tag_b = msg.tag_e = buf;
    LineBuilder line(msg);
    const unsigned mask = out.mask.load();
    if (mask & ZF_LOG_PUT_CTX) {
        put_context(line);
    }
    if (mask & ZF_LOG_PUT_TAG) {
        put_tag(msg, line, tag);
    }
    if ((mask & ZF_LOG_PUT_SRC) && func && file) {
        put_source(line, func, file, lineno);
    }
    msg.msg_b = msg.p;
    if (mask & ZF_LOG_PUT_MSG) {
        line.vappend(fmt, ap);
        const auto *bytes = static_cast<const unsigned char *>(mem);
        // A null mem dumps nothing, whatever mem_size says. Each row holds 16 bytes, so byte 16
        // starts the second row; once the buffer is full, append drops the rest.
        for (unsigned i = 0; bytes && i < mem_size; ++i) {
            line.append(i % 16 == 0 ? "\n  %02x" : " %02x", bytes[i]);
        }
    }
    // The message and its buffer live in this stack frame, so a callback must copy whatever it
    // wants to keep after it returns.
    out.callback.load()(&msg, out.arg.load());
}

}  // namespace

extern "C" {

void zf_log_set_output_v(unsigned mask, void *arg, zf_log_output_cb callback) {
    Output &out = output();
    out.mask = mask;
    out.arg = arg;
    out.callback = callback ? callback : stderr_output;
}

void zf_log_set_output_level(int lvl) {
    output().level = lvl;
}

int zf_log_get_output_level(void) {
    return output().level.load();
}

// Stores just the pointer, so the string must stay valid while messages are being written. Null
// switches the prefix off.
void zf_log_set_tag_prefix(const char *prefix) {
    output().tag_prefix = prefix;
}

void zf_log_write(int lvl, const char *tag, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_message(lvl, tag, nullptr, nullptr, 0, nullptr, 0, fmt, ap);
    va_end(ap);
}

void zf_log_write_d(const char *func, const char *file, unsigned line, int lvl, const char *tag,
                    const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_message(lvl, tag, func, file, line, nullptr, 0, fmt, ap);
    va_end(ap);
}

void zf_log_write_mem(int lvl, const char *tag, const void *d, unsigned d_sz, const char *fmt,
                      ...) {
    va_list ap;
    va_start(ap, fmt);
    write_message(lvl, tag, nullptr, nullptr, 0, d, d_sz, fmt, ap);
    va_end(ap);
}

}  // extern "C"
