/* Test programs of the AddressSanitizer build only. When a thread is cancelled, the unwind
 * leaves the poisoned red zones of the frames it removed; GCC's AddressSanitizer runtime then
 * calls sigaltstack on that stack before it unpoisons it, and its own check of the record the
 * call writes reports a stack overflow that the program did not make. Taking sigaltstack
 * straight to the kernel in the program itself skips that check; the call is otherwise the
 * same. */
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

int sigaltstack(const stack_t *ss, stack_t *old_ss) {
    return (int)syscall(SYS_sigaltstack, ss, old_ss);
}
