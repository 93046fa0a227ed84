// The board's AD9361 parameters and FIR tables, read by the transceiver's initialisation.
#pragma once

#include "ad9361.h"
#include "ecpri_export.h"

extern "C" {
ECPRI_API extern AD9361_InitParam default_init_param;
ECPRI_API extern AD9361_RXFIRConfig rx_fir_config;
ECPRI_API extern AD9361_TXFIRConfig tx_fir_config;
}
