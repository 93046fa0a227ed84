/* The UART tunnel: the board's UART core as a byte pipe, one Etherbone register access at a
 * time on the driver object's control transport ctr_xports. Only driver_sig and ctr_xports of
 * the object are used, so the driver need not be started. No call takes a lock: at most one
 * tunnel call, and no other Etherbone access on that transport, may run at a time.
 *
 * A status read that fails (0xFFFFFFFF) is taken as a lost link, not as 255 bytes waiting and
 * 255 places free: the calls below stop and report it.
 *
 * A NULL status, transport, or buffer of a non-zero length is refused before any access: the
 * call prints "<call>: <argument> is NULL" and returns ECUART_ERR_NULL (parse_ecuart_reg and
 * encode_ecuart_reg return 0). */
#ifndef ECUART_H
#define ECUART_H

#include <stdint.h>

#include "ecpri_export.h"
#include "sdr_driver_sig.h"

/* Board registers of the UART core. */
#define ECUART_REG_SYSCLK 0x02000020u /* read: system clock of the bus, Hz */
#define ECUART_REG_CTRL 0x02000090u   /* read: status; write: control */
#define ECUART_REG_DATA3 0x02000094u  /* write: 1 to 3 bytes to send; read: up to 3 received */
#define ECUART_REG_DATA2 0x02000098u  /* read: up to 2 received bytes */
#define ECUART_REG_DATA1 0x0200009Cu  /* read: up to 1 received byte */

/* Data word: bit 26 marks a valid byte in bits 23-16 (the first of the stream), bit 25 one in
 * bits 15-8, bit 24 one in bits 7-0. */
#define ECUART_BYTE0_VALID 0x04000000u
#define ECUART_BYTE1_VALID 0x02000000u
#define ECUART_BYTE2_VALID 0x01000000u

/* Results of the calls below besides byte counts. */
#define ECUART_ERR_HANDLE (-1) /* the handle failed the signature test */
#define ECUART_ERR_LINK (-10)  /* the board did not answer, or answered a malformed word */
#define ECUART_ERR_RANGE (-16) /* baud 0, or a divider that does not fit 16 bits */
#define ECUART_ERR_NULL (-22)  /* a NULL status, transport, or buffer of a non-zero length */

struct ecuart_init {
    uint32_t flags; /* bit 0 goes to bit 16 of the control word */
    uint16_t baud;  /* bits per second */
};

struct ecuart_status {
    uint32_t rdbuf_full; /* bytes waiting in the receive FIFO */
    uint32_t wrbuf_free; /* free places in the transmit FIFO */
    uint16_t clk_div;    /* clock divider in force */
};

ECPRI_EXTERN_C_BEGIN

/* Programs the divider (system clock / baud, flags bit 0 in bit 16) and empties the receive
 * FIFO, printing what it held. Returns 0; ECUART_ERR_HANDLE for a bad handle (no access),
 * ECUART_ERR_RANGE for a baud of 0 or one whose divider exceeds 16 bits (nothing written),
 * ECUART_ERR_LINK when the board does not answer. The drain ends after a bounded number of
 * rounds even when bytes keep arriving. */
ECPRI_API int ecuart_init(RavarOVIState *s, struct ecuart_init init);

/* One status read into *status. Returns 0; ECUART_ERR_HANDLE (status untouched) or
 * ECUART_ERR_LINK (status all 0: nothing waiting, no room). */
ECPRI_API int ecuart_status(RavarOVIState *s, struct ecuart_status *status);

/* Places up to length received bytes in buf and returns their number (0 to length), giving up
 * after timeout_ms + 1 waits of 1 ms (0: no limit). Never writes past buf + length. A lost
 * link or a data word that claims more bytes than its register holds ends the call: with the
 * bytes got so far, or ECUART_ERR_LINK when there are none. ECUART_ERR_HANDLE for a bad
 * handle. */
ECPRI_API int32_t ecuart_read(RavarOVIState *s, uint8_t *buf, uint32_t length, uint16_t timeout_ms);

/* Sends up to length bytes of buf, three per data word while at least three places are known
 * free; returns the number sent, giving up after timeout_ms + 1 waits of 1 ms (0: no limit).
 * A lost link ends the call with the bytes sent so far, or ECUART_ERR_LINK when there are
 * none. ECUART_ERR_HANDLE for a bad handle. */
ECPRI_API int32_t ecuart_write(RavarOVIState *s, const uint8_t *buf, uint32_t length,
                               uint16_t timeout_ms);

/* One status read on a transport. Returns 0, or ECUART_ERR_LINK (status all 0). */
ECPRI_API int ecuart_status_update(xports_st *ctr_xports, struct ecuart_status *status);

/* Copies the valid bytes of a received data word to buf from buf_offset on, without gaps;
 * returns their number (0 to 3). */
ECPRI_API uint32_t parse_ecuart_reg(uint8_t *buf, uint32_t buf_offset, uint32_t reg_data);

/* The data word carrying the next min(length, 3) bytes of buf from buf_offset (0 for length
 * 0). */
ECPRI_API uint32_t encode_ecuart_reg(const uint8_t *buf, uint32_t buf_offset, uint32_t length);

ECPRI_EXTERN_C_END

#endif
