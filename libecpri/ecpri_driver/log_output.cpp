// Log-file output of the logging kit: every message the kit formats is appended to the file.
#include "log_output.h"

#include <stdlib.h>

#include <mutex>

namespace {

std::mutex &log_file_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

extern "C" {

FILE *g_log_file = nullptr;

void zflog_file_output_open(const char *log_path) {
    std::lock_guard<std::mutex> lock(log_file_mutex());
    if (g_log_file != nullptr) {
        return;
    }
    g_log_file = fopen(log_path, "a");
    if (g_log_file == nullptr) {
        return;
    }
    atexit(zflog_file_output_close);
    zf_log_set_output_v(ZF_LOG_PUT_STD, nullptr, zflog_file_output_callback);
}

void zflog_file_output_callback(const zf_log_message *msg, void *) {
    std::lock_guard<std::mutex> lock(log_file_mutex());
    if (g_log_file == nullptr) {
        return;
    }
    *msg->p = '\n';
    fwrite(msg->buf, 1, static_cast<size_t>(msg->p - msg->buf) + 1, g_log_file);
    fflush(g_log_file);
}

void zflog_file_output_close(void) {
    std::lock_guard<std::mutex> lock(log_file_mutex());
    if (g_log_file == nullptr) {
        return;
    }
    // Messages written after the close go to the kit's default output again.
    zf_log_set_output_v(ZF_LOG_PUT_STD, nullptr, nullptr);
    fclose(g_log_file);
    g_log_file = nullptr;
}

}  // extern "C"
