/* The driver's log file as the output of the logging kit. Internal to the library. */
#ifndef ECPRI_DRIVER_LOG_OUTPUT_H
#define ECPRI_DRIVER_LOG_OUTPUT_H

#include <stdio.h>

#include "zf_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The open log file, one per process; NULL while none is open. */
extern FILE *g_log_file;

/* Opens the log file for appending and makes it the kit's output; does nothing when a log file
 * is already open, and keeps the kit's default output when the file cannot be opened. */
void zflog_file_output_open(const char *log_path);
void zflog_file_output_callback(const zf_log_message *msg, void *arg);
void zflog_file_output_close(void);

#ifdef __cplusplus
}
#endif

#endif
