// A property of a fuzz target that must hold for every input: a failure aborts, which the
// fuzzer reports as a finding with the input that caused it.
#pragma once

#include <cstdlib>

namespace fuzz {

inline void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace fuzz
