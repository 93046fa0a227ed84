/* The daemon's channel table and process-wide settings, and the configuration loader that
 * fills them from the JSON file. */
#ifndef EMU_SITE_CONFIG_H
#define EMU_SITE_CONFIG_H

#include <stdint.h>

#include "site_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EMU_LUT_POINTS 20

/* Report types of a channel ("Type"). */
enum { TYPE_ANALOGUE = 0, TYPE_DIGITAL = 1, TYPE_ONEWIRE = 2 };
/* Conversion formulas ("Formula"). */
enum { FORMULA_LINEAR = 0, FORMULA_LUT = 1, FORMULA_POLYN = 2 };

/* One analogue channel. */
typedef struct analog_conf {
    int32_t Port;    /* Modbus holding register */
    int32_t Time;    /* polling period, whole seconds */
    int32_t Type;    /* 0 "Analogue", 1 "Digital" */
    int32_t State;   /* 1 "ON", 0 "OFF" */
    int32_t Formula; /* 0 "Linear", 1 "LUT", 2 "Polyn" */
    float X[EMU_LUT_POINTS];
    float Y[EMU_LUT_POINTS];
    float Min_Range;
    float Max_Range;
    float A; /* coefficient of V squared */
    float B; /* coefficient of V */
    float C; /* constant term */
} analog_conf;

/* One digital or one-wire channel (a one-wire Type may also be 2, "1-wire"). */
typedef struct channel_conf {
    int32_t Port;
    int32_t Time;
    int32_t Type;
    int32_t State;
} channel_conf;

/* One output line: its holding register and the value written to it (1 "ON", 0 "OFF"). */
/* The State of an output whose "Port" was refused: the polling loop writes only 0 and 1. */
#define EMU_OUTPUT_NOT_WRITTEN (-1)
typedef struct output_conf {
    int32_t Port;
    int32_t State;
} output_conf;

/* The channel table of the profile. Analogue channels A1.., digital channels D1.., one-wire
 * channels W1.. in key order; the output lines in writing order (profile 1: Relay1, Relay2,
 * RESET_EXTI; profile 2: Relay1, Relay2, PA_Enable1, PA_Enable2, RET_Enable). */
typedef struct conf_table {
    analog_conf analog[EMU_ANALOG_CHANNELS];
    channel_conf digital[EMU_DIGITAL_CHANNELS];
    channel_conf onewire[EMU_ONEWIRE_CHANNELS];
    output_conf output[EMU_OUTPUT_LINES];
} conf_table;

/* The channel table, allocated by main (zeroed) before open_conffile. */
extern conf_table *conf;

/* Settings, all zero when the process starts. */
extern uint8_t CAlarm;   /* "Alarm_RET" / "State": alarm polling on */
extern int32_t TALarm;   /* "Alarm_RET" / "Time": alarm poll period, seconds */
extern int32_t NAvarage; /* "Average" / "number" (profile 1 only) */
extern int32_t NRET;     /* "RET_INF" / "number" (profile 1 only) */

/* The parsed configuration document (a json_object), kept for the life of the process. */
extern void *golabl_parsed_json;

/* Names of the output lines in writing order, as the configuration keys spell them. */
extern const char *const emu_output_names[EMU_OUTPUT_LINES];

/* Loads the configuration file into conf and the settings. Prints one line on stdout for
 * every key of the profile that the file lacks, and for every "Port" outside 0-65535, whose
 * channel then stays off and whose output is never written; never fails. */
void open_conffile(const char *path);

#ifdef __cplusplus
}
#endif

#endif
