/* Self tests of the driver library. */
#ifndef ECPRI_BIST_H
#define ECPRI_BIST_H

#include "ecpri_export.h"

ECPRI_EXTERN_C_BEGIN

/* Pushes a real-time-control packet through the packet writer and reader over the PCIe DMA of
 * the board at device_name (program mode, both directions, DMA loopback on), 100 passes of 127
 * packets, comparing the counts of packets written and parsed after each pass. Ends the
 * process with status 1 when the device cannot be opened or its DMA claimed. */
ECPRI_API void ecpri_bist1(const char *device_name);
/* Placeholder. */
ECPRI_API void ecpri_bist2(void);

ECPRI_EXTERN_C_END

#endif
