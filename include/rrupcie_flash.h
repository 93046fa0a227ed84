/* Board register access, SPI-flash programming and FPGA reload through the rrupcie device.
 * Every call takes the open device descriptor and runs in the caller's thread; a failed
 * request ends the process. */
#ifndef RRUPCIE_FLASH_H
#define RRUPCIE_FLASH_H

#include <stdint.h>

#include "ecpri_export.h"

/* Progress reports of rrupcie_flash_write, printf-style. */
typedef void (*rrupcie_flash_progress_cb)(void *opaque, const char *format, ...);

ECPRI_EXTERN_C_BEGIN

ECPRI_API uint32_t rrupcie_readl(int fd, uint32_t addr);
ECPRI_API void rrupcie_writel(int fd, uint32_t addr, uint32_t val);
/* Makes the FPGA reload its configuration. */
ECPRI_API void rrupcie_reload(int fd);

/* One shift framed by the chip select: selects the flash, clocks tx_len bits of the word
 * cmd * 2^32 + tx_data out (most significant, bit 39, first), releases the flash and returns
 * the bits clocked in. */
ECPRI_API uint64_t flash_spi(int fd, int32_t tx_len, uint8_t cmd, uint32_t tx_data);

/* Identification of the flash: a shift of command byte reg followed by 24 clocks; returns the
 * 24 bits clocked in. */
ECPRI_API uint32_t flash_read_id(int fd, uint8_t reg);
/* One byte of the flash. An address above 0xFFFFFF is refused with a line on stdout and reads
 * 0xFF, nothing sent. */
ECPRI_API uint8_t rrupcie_flash_read(int fd, uint32_t addr);
ECPRI_API int32_t rrupcie_flash_get_erase_block_size(int fd);
/* Erases every 64 KiB sector that [base, base + size) touches, programs the size bytes of buf
 * at base and verifies each program unit. Reads no byte of buf beyond size. Returns 0, 1
 * when a unit still does not verify after 16 retries, or -22 with a line on stdout and nothing
 * sent when base + size runs past the end of the 16 MiB flash. */
ECPRI_API int32_t rrupcie_flash_write(int fd, const uint8_t *buf, uint32_t base, uint32_t size,
                                      rrupcie_flash_progress_cb progress_cb, void *opaque);
/* The monotonic clock in milliseconds. */
ECPRI_API int64_t get_time_ms(void);

ECPRI_EXTERN_C_END

#endif
