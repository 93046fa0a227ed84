// The Etherbone sockets this library opened. The stop of a driver leaves its Etherbone socket
// open; a later set-up, of the same object or of a new one in the same process, that binds the
// same host address and port takes that socket up again instead of binding a second one beside
// it: with port reuse the kernel would hand each of the board's replies to only one of the two.
#pragma once

#include <netinet/in.h>

namespace ecpri {

// The still open socket opened earlier and bound to `me`, now also used by `owner`; or -1.
// An earlier socket that only `owner` used and that is bound elsewhere is closed and
// forgotten.
int reusable_etherbone_socket(const void *owner, const sockaddr_in &me);

// Records the socket just opened for this owner.
void remember_etherbone_socket(const void *owner, int fd);

}  // namespace ecpri
