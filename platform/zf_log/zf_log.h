/* Small logging kit: levelled messages formatted into a line buffer and handed to an
 * output callback. The default output writes the line to stderr. */
#ifndef ZF_LOG_H
#define ZF_LOG_H

#include "ecpri_export.h"

#define ZF_LOG_VERBOSE 1
#define ZF_LOG_DEBUG 2
#define ZF_LOG_INFO 3
#define ZF_LOG_WARN 4
#define ZF_LOG_ERROR 5
#define ZF_LOG_FATAL 6
#define ZF_LOG_NONE 0xFF

/* Parts of a message the output wants (mask of zf_log_set_output_v). */
#define ZF_LOG_PUT_CTX 0x01 /* time, process and thread */
#define ZF_LOG_PUT_TAG 0x02 /* level letter and tag */
#define ZF_LOG_PUT_SRC 0x04 /* function, file and line */
#define ZF_LOG_PUT_MSG 0x08 /* the message text */
#define ZF_LOG_PUT_STD 0xFFFF

/* Size of the line buffer, the callback's newline included. */
#define ZF_LOG_BUF_SZ 512

#ifndef ZF_LOG_TAG
#define ZF_LOG_TAG 0
#endif

typedef struct zf_log_message {
    int lvl;         /* level of the message */
    const char *tag; /* tag without the prefix, or NULL */
    char *buf;       /* start of the formatted line */
    char *p;         /* current end of the line; one byte of room always follows */
    char *e;         /* end of the buffer */
    char *tag_b;     /* tag within buf (tag_b == tag_e without a tag) */
    char *tag_e;
    char *msg_b; /* start of the message text within buf */
} zf_log_message;

typedef void (*zf_log_output_cb)(const zf_log_message *msg, void *arg);

ECPRI_EXTERN_C_BEGIN

ECPRI_API void zf_log_set_output_v(unsigned mask, void *arg, zf_log_output_cb callback);
ECPRI_API void zf_log_set_output_level(int lvl);
ECPRI_API int zf_log_get_output_level(void);
ECPRI_API void zf_log_set_tag_prefix(const char *prefix);
ECPRI_API void zf_log_write(int lvl, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
ECPRI_API void zf_log_write_d(const char *func, const char *file, unsigned line, int lvl,
                              const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));
ECPRI_API void zf_log_write_mem(int lvl, const char *tag, const void *d, unsigned d_sz,
                                const char *fmt, ...) __attribute__((format(printf, 5, 6)));

ECPRI_EXTERN_C_END

#define ZF_LOG_WRITE_(lvl, ...) \
    zf_log_write_d(__func__, __FILE__, __LINE__, lvl, ZF_LOG_TAG, __VA_ARGS__)
#define ZF_LOGV(...) ZF_LOG_WRITE_(ZF_LOG_VERBOSE, __VA_ARGS__)
#define ZF_LOGD(...) ZF_LOG_WRITE_(ZF_LOG_DEBUG, __VA_ARGS__)
#define ZF_LOGI(...) ZF_LOG_WRITE_(ZF_LOG_INFO, __VA_ARGS__)
#define ZF_LOGW(...) ZF_LOG_WRITE_(ZF_LOG_WARN, __VA_ARGS__)
#define ZF_LOGE(...) ZF_LOG_WRITE_(ZF_LOG_ERROR, __VA_ARGS__)
#define ZF_LOGF(...) ZF_LOG_WRITE_(ZF_LOG_FATAL, __VA_ARGS__)
#define ZF_LOGI_MEM(d, d_sz, ...) zf_log_write_mem(ZF_LOG_INFO, ZF_LOG_TAG, d, d_sz, __VA_ARGS__)

#endif
