// The threads of this process as the kernel lists them.
#pragma once

namespace ecpri_test {

// The threads listed in /proc/self/task, counted once the list has held still for 20 ms
// (bounded at 2 s): a thread that has been joined may stay listed for a moment while it
// finishes exiting.
int settled_thread_count();

}  // namespace ecpri_test
