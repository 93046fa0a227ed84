#include "process_counts.h"

#include <dirent.h>
#include <malloc.h>

#include <chrono>
#include <thread>

// The sanitizer runtimes' own allocator replaces malloc's: its count of bytes handed out.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);

namespace ecpri_test {

int listed_entries(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return -1;
    }
    int n = 0;
    while (const dirent *e = readdir(d)) {
        n += e->d_name[0] != '.';
    }
    closedir(d);
    return n;
}

int settled_thread_count(pid_t pid) {
    using namespace std::chrono_literals;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    const auto end = std::chrono::steady_clock::now() + 2s;
    int count = listed_entries(dir);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        const int again = listed_entries(dir);
        if (again == count) {
            break;
        }
        count = again;
    }
    return count;
}

size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

}  // namespace ecpri_test
