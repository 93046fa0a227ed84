/* Programming the board's SPI configuration flash and reloading the FPGA over Etherbone,
 * without the PCIe link. Every call takes the Etherbone control transport (normally the
 * ctr_xports of a driver object) and runs synchronously in the caller's thread; nothing else
 * may use that transport while a call runs.
 *
 * A NULL transport, or a NULL buffer of a non-zero size, is refused before any access: the
 * call prints "<call>: <argument> is NULL" and gives its failure value (-22 from
 * etherbone_flash_write, 0xFF from etherbone_flash_read, 0xFFFFFF from ebota_flash_read_id).
 * progress_cb may be NULL. */
#ifndef ETHERBONE_FLASH_H
#define ETHERBONE_FLASH_H

#include <stdint.h>

#include "ecpri_dev_type.h"
#include "ecpri_export.h"

/* Board registers of the flash shifter, the chip select and the FPGA reload port. */
#define EBOTA_REG_SHIFT_START 0x1800u /* write: tx_len << 8 | 1 */
#define EBOTA_REG_SHIFT_DONE 0x1804u  /* read: bit 0 set when the shift is done */
#define EBOTA_REG_TX_HIGH 0x1808u     /* write: transmit word bits 63-32 */
#define EBOTA_REG_TX_LOW 0x180Cu      /* write: transmit word bits 31-0 */
#define EBOTA_REG_RX_HIGH 0x1810u     /* read: received word bits 63-32 */
#define EBOTA_REG_RX_LOW 0x1814u      /* read: received word bits 31-0 */
#define EBOTA_REG_CHIP_SELECT 0x2000u /* 0 selects the flash, 1 releases it */
#define EBOTA_REG_ICAP_ADDR 0x2800u
#define EBOTA_REG_ICAP_DATA 0x2804u
#define EBOTA_REG_ICAP_SEND 0x2808u

/* One flash shift: tx_len bits (8 to 40) of tx_data clocked out from bit 39 down; the bits
 * clocked in come back in rx_data, the last one in bit 0. */
typedef struct etherbone_ioctl_flash {
    int tx_len;
    uint64_t tx_data;
    uint64_t rx_data;
} etherbone_ioctl_flash;

/* Progress reports of the write, printf-style. */
typedef void (*etherbone_flash_progress_cb)(void *opaque, const char *format, ...);

ECPRI_EXTERN_C_BEGIN

/* The 24 bits clocked in after command byte reg (a 32-bit shift); 0xFFFFFF when it failed. */
ECPRI_API uint32_t ebota_flash_read_id(xports_st *ctr_xports, uint32_t reg);
/* One byte of the flash (0xFF when the shift failed, or with a line and nothing sent for an
 * address above 24 bits). */
ECPRI_API uint8_t etherbone_flash_read(xports_st *ctr_xports, uint32_t addr);
ECPRI_API int etherbone_flash_get_erase_block_size(xports_st *ctr_xports);
/* Erases every 64 KiB sector that [base, base + size) touches, programs the size bytes of buf
 * at base (whole pages when software drives the chip select, else single bytes; never reading
 * past buf + size) and verifies each unit. Returns 0; 1 when a unit still does not verify
 * after 16 retries ("Not able to write page"); -10 when a shift fails or the flash stays busy
 * (3 s for an erase, 500 ms for a program), with a message; -22 with a message and nothing
 * sent for a NULL transport or buffer, or when base + size runs past the end of the 16 MiB
 * flash. progress_cb may be null. */
ECPRI_API int etherbone_flash_write(xports_st *ctr_xports, const uint8_t *buf, uint32_t base,
                                    uint32_t size, etherbone_flash_progress_cb progress_cb,
                                    void *opaque);
/* Asks the FPGA to reload its configuration; the board stays silent until it runs again. */
ECPRI_API void etherbone_reload(xports_st *ctr_xports);

/* The same calls under the board-interface names. */
ECPRI_API void mboardif_reload(xports_st *ctr_xports);
ECPRI_API uint8_t mboardif_flash_read(xports_st *ctr_xports, uint32_t addr);
ECPRI_API int mboardif_flash_get_erase_block_size(xports_st *ctr_xports);
ECPRI_API int mboardif_flash_write(xports_st *ctr_xports, const uint8_t *buf, uint32_t base,
                                   uint32_t size, etherbone_flash_progress_cb progress_cb,
                                   void *opaque);

ECPRI_EXTERN_C_END

#endif
