// The Etherbone sockets this library opened, one per driver object. The stop of a driver leaves
// its Etherbone socket open; a later set-up of the same object takes it up again instead of
// binding a second socket beside it.
#pragma once

#include <netinet/in.h>

namespace ecpri {

// The still open socket opened earlier for this owner and bound to `me`, or -1. An earlier
// socket of the owner that is bound elsewhere is closed and forgotten.
int reusable_etherbone_socket(const void *owner, const sockaddr_in &me);

// Records the socket just opened for this owner.
void remember_etherbone_socket(const void *owner, int fd);

}  // namespace ecpri
