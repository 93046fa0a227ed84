/* The daemon's channel profile, fixed at build time with EMU_CHANNEL_PROFILE (1: emu_service,
 * 2: emu_service_linked): how many channels and output lines of each kind it has. */
#ifndef EMU_SITE_PROFILE_H
#define EMU_SITE_PROFILE_H

#ifndef EMU_CHANNEL_PROFILE
#error "EMU_CHANNEL_PROFILE must be 1 or 2"
#endif

#if EMU_CHANNEL_PROFILE == 1
#define EMU_ANALOG_CHANNELS 16
#define EMU_DIGITAL_CHANNELS 8
#define EMU_ONEWIRE_CHANNELS 5
#define EMU_OUTPUT_LINES 3 /* Relay1, Relay2, RESET_EXTI */
#elif EMU_CHANNEL_PROFILE == 2
#define EMU_ANALOG_CHANNELS 4
#define EMU_DIGITAL_CHANNELS 10
#define EMU_ONEWIRE_CHANNELS 7
#define EMU_OUTPUT_LINES 5 /* Relay1, Relay2, PA_Enable1, PA_Enable2, RET_Enable */
#else
#error "EMU_CHANNEL_PROFILE must be 1 or 2"
#endif

#endif
