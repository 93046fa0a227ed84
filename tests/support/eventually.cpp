/*
 * Polls on the caller's thread against the steady clock; the predicate runs at least once, even
 * when the timeout is zero.
 */
#include "eventually.h"

#include <thread>

namespace ecpri_test {

bool eventually(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace ecpri_test
