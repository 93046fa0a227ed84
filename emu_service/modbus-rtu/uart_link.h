// The Etherbone link of the Modbus context: a driver object of which only the signature and
// the control transport are set (host:1234 to board:1234, sequence numbers from 1000).
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "ecpri_dev_type.h"

namespace emu {

struct LinkAddresses {
    std::string host;   // the host's board-network address
    std::string board;  // the board's address
};

struct FreeDriverObject {
    void operator()(ecpri_driver_st *p) const;
};
using LinkObject = std::unique_ptr<ecpri_driver_st, FreeDriverObject>;

// Allocates the link with its socket (not bound yet; a failed socket shows as a failed bind).
LinkObject make_link(const LinkAddresses &addresses);

// Binds the link's socket to the host address, port 1234; false (errno set) when it fails.
bool bind_link(ecpri_driver_st &link);

}  // namespace emu
