// Process-wide packet state shared by every driver object and transport.
#include "ecpri_packet.h"

extern "C" {

uint16_t readbufff07v_expected_seqnum = 0;
uint64_t neveri = 0;
uint64_t neverj = 0;

}  // extern "C"
