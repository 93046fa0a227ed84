// Loopback address pairs of test cases (see loopback_addresses.h for the plan of areas).
#pragma once

#include <cstdint>

#include "loopback_addresses.h"

namespace ecpri_test {

// The pair of the running test case: its index is the case's position among all the cases
// of the test program (1-based), so every case of a fixture gets a pair of its own. A test
// program that uses it keeps its area to itself.
LoopbackPair loopback_pair_for_test(uint8_t area);

}  // namespace ecpri_test
