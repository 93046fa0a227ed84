// What the kernel lists of a process (threads, descriptors) and the heap this process holds,
// for the tests and benchmarks that check nothing is left behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace ecpri_test {

// Entries of a /proc folder, "." and ".." left out; -1 when it cannot be read.
int listed_entries(const std::string &dir);

// The threads listed in /proc/<pid>/task, counted once the list has held still for 20 ms
// (bounded at 2 s): a thread that has been joined may stay listed for a moment while it
// finishes exiting.
int settled_thread_count(pid_t pid);

// Bytes of heap this process holds (what the allocator has handed out, not what it keeps
// for reuse); under a sanitizer, what the sanitizer's allocator has handed out.
size_t heap_in_use();

}  // namespace ecpri_test
