// Polling with a generous bound, for tests that wait on another thread or process.
#pragma once

#include <chrono>
#include <functional>

namespace ecpri_test {

// Polls `pred` every millisecond until it holds (true) or `timeout` passes (false).
bool eventually(const std::function<bool()> &pred,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace ecpri_test
