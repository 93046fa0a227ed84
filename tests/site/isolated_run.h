// Runs a test body in a process of its own network, PID and mount namespace: its own
// loopback (brought up) for the fixed handshake address, and its own /proc, so that
// "pidof RRU" sees only the processes of that one test. Needs root.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace site_test {

struct IsolatedRun {
    int status;          // the body's result, 128 + signal, or -1 when it timed out
    std::string output;  // stdout and stderr of the namespace's processes
};

// False (with the reason) when this process may not make the namespaces.
bool can_isolate(std::string *why);

IsolatedRun run_isolated(const std::function<int()> &body, std::chrono::seconds timeout);

}  // namespace site_test
