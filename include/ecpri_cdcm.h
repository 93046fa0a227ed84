/* Clock-chip set-up: programs the board's CDCM6208 (chip select 1 of the SPI master) with its
 * fixed register set after a loopback check of the SPI master, and reports read-backs, the
 * clock chip's status register and the board's clock rates on stdout. */
#ifndef ECPRI_CDCM_H
#define ECPRI_CDCM_H

#include <stdint.h>

#include "ecpri_dev_type.h"
#include "ecpri_export.h"

ECPRI_EXTERN_C_BEGIN

/* Runs over the given Etherbone control transport in the caller's thread (about 50 ms of
 * waits); returns the status of the last SPI transfer (0, or the SPI master's code). Leaves the
 * SPI master set up for chip select 1 without loopback. */
ECPRI_API int32_t cdcm_init(xports_st *ctr_xports);

ECPRI_EXTERN_C_END

#endif
