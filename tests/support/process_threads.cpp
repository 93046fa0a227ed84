#include "process_threads.h"

#include <unistd.h>

#include "process_counts.h"

namespace ecpri_test {

int settled_thread_count() {
    return settled_thread_count(getpid());
}

}  // namespace ecpri_test
