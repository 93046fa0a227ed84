/*
 * Counts the entries of the kernel's task directory until two counts in a row agree; when the
 * deadline passes first, the latest count is returned.
 */
#include "process_threads.h"

#include <dirent.h>

#include <chrono>
#include <thread>

namespace ecpri_test {

namespace {

int listed_threads() {
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) {
        return -1;
    }
    int n = 0;
    while (const dirent *e = readdir(d)) {
        // Skips "." and ".."; each other entry is named after a thread id.
        n += e->d_name[0] != '.';
    }
    closedir(d);
    return n;
}

}  // namespace

int settled_thread_count() {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + 2s;
    int count = listed_threads();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        const int again = listed_threads();
        if (again == count) {
            break;
        }
        count = again;
    }
    return count;
}

}  // namespace ecpri_test
