/* The driver signature of the SDR call library: every handle of the msdr_* calls and every
 * driver object handed to the UART tunnel carries it in its first word, driver_sig. */
#ifndef SDR_DRIVER_SIG_H
#define SDR_DRIVER_SIG_H

#include "ecpri_dev_type.h"
#include "ecpri_export.h"

/* The library's fixed signature value, shared by msdr_open, the signature test and every
 * program that prepares a driver object for the UART tunnel itself. */
#define ECPRI_DRIVER_SIGNATURE 0x52415653u

/* The handle type of the SDR calls: a driver object. */
typedef ecpri_driver_st RavarOVIState;

ECPRI_EXTERN_C_BEGIN

/* 0 when the handle is not null and carries the signature; otherwise prints
 * "RavarOVIState obj not allocated or wrong *S run msdr_open before" and returns 1. */
ECPRI_API int check_driver_obj_exist(RavarOVIState *ecpri_driver_obj);

ECPRI_EXTERN_C_END

#endif
