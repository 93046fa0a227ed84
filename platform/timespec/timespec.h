/* Arithmetic on struct timespec values. A normalised value has 0 <= tv_nsec < 1e9. */
#ifndef TIMESPEC_H
#define TIMESPEC_H

#include <stdbool.h>
#include <time.h>

#include "ecpri_export.h"

ECPRI_EXTERN_C_BEGIN

ECPRI_API struct timespec timespec_normalise(struct timespec ts);
ECPRI_API struct timespec timespec_add(struct timespec ts1, struct timespec ts2);
ECPRI_API struct timespec timespec_sub(struct timespec ts1, struct timespec ts2);
/* Strictly later: equal times give false, also when written differently, such as 1 s and 0 s +
   1000000000 ns. */
ECPRI_API bool timespec_gt(struct timespec ts1, struct timespec ts2);
ECPRI_API struct timespec timespec_from_ms(long milliseconds);
/* Whole milliseconds; for example -1500000 ns gives -2. */
ECPRI_API long timespec_to_ms(struct timespec ts);

ECPRI_EXTERN_C_END

#endif
