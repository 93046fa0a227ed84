// The real-time-control slave's handling of one board request, as its worker runs it for each
// request it takes from the read worker's queue. Internal.
#pragma once

#include "ecpri_dev_type.h"

namespace ecpri {

// Applies the request to the database of the configured channel its destination id names,
// runs the entry's callback and queues the acknowledgement on the write worker's queue unless
// the request asks for none. A request for no configured channel is dropped.
void handle_slave_request(ecpri_driver_st &drv, const ecpri_pkt_t &req);

}  // namespace ecpri
