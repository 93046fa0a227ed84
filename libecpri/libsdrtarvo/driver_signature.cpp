// The signature test that the SDR calls and the UART tunnel run on a handle first.
#include <stdio.h>

#include "sdr_driver_sig.h"

extern "C" {

int check_driver_obj_exist(RavarOVIState *ecpri_driver_obj) {
    if (ecpri_driver_obj != nullptr && ecpri_driver_obj->driver_sig == ECPRI_DRIVER_SIGNATURE)
        return 0;
    printf("RavarOVIState obj not allocated or wrong *S run msdr_open before\n");
    return 1;
}

}  // extern "C"
