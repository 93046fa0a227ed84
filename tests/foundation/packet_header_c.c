/* The internal packet header is plain C too: the units written in C include it. */
#include "ecpri_trnpif/ecpri_packet.h"

int packet_header_nothing_code(void) {
    return ECPRI_PKT_ERR_NOTHING;
}

uint64_t packet_header_counts(void) {
    return neveri + neverj + readbufff07v_expected_seqnum;
}
