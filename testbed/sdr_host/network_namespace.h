// A network namespace of the process's own, for runs that start the SDR calls' driver on the
// build's fixed addresses beside other runs (tests side by side, benchmarks).
#pragma once

#include <string>

namespace sdrhost {

// Moves the calling thread, and every thread it starts afterwards, into a new network
// namespace with its loopback interface up. Needs CAP_SYS_ADMIN; returns the failure, or an
// empty text.
std::string enter_own_network_namespace();

}  // namespace sdrhost
