// The demo runs a sequence of steps on one driver object. Each step may have an undo, run in
// reverse order once the sequence ends or a step fails.
#pragma once

#include "ecpri_driver.h"

namespace demo {

struct Context {
    ecpri_driver_st *drv = nullptr;
    const char *device_name = "";
    unsigned skipped = 0;  // steps that could not run here (they said why)
};

struct Step {
    const char *name;
    bool (*run)(Context &);   // false stops the sequence
    void (*undo)(Context &);  // may be null
};

// demo_driver_object.cpp
bool create_driver_object(Context &ctx);
void free_driver_object(Context &ctx);
bool fill_defaults(Context &ctx);

// demo_transports.cpp
bool open_transports(Context &ctx);
void close_transports(Context &ctx);
bool report_channels(Context &ctx);

}  // namespace demo
