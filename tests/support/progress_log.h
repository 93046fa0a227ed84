// Collects the printf-style progress reports of a flash write, formatted, for tests.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace ecpri_test {

struct ProgressLog {
    std::vector<std::string> lines;
    // The callback: `opaque` is the ProgressLog.
    static void report(void *opaque, const char *format, ...) {
        char text[128];
        va_list ap;
        va_start(ap, format);
        vsnprintf(text, sizeof(text), format, ap);
        va_end(ap);
        static_cast<ProgressLog *>(opaque)->lines.push_back(text);
    }
};

}  // namespace ecpri_test
