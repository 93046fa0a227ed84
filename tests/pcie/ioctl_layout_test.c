/* The kernel driver's records and request codes, checked from C at compile time. */
#include <stddef.h>
#include <stdio.h>

#include "rrupcie_dma.h"
#include "rrupcie_ioctl.h"

/* The failure message is built from the arguments, so a moved field is reported by name, for
   example "rrupcie_ioctl_reg.val". The caller supplies the closing semicolon. */
#define LAYOUT(type, field, offset) \
    _Static_assert(offsetof(struct type, field) == (offset), #type "." #field)
/* Catches what the offsets miss: a field added at the end or a change in trailing padding. The
   size also matters because it is encoded in the request code. */
#define SIZE(type, size) _Static_assert(sizeof(struct type) == (size), #type " size")
/* Pastes UL onto the number so that both sides are compared as unsigned long. The request code has
   to be a constant expression or the file does not compile. */
#define CODE(name, value) _Static_assert((unsigned long)(name) == (value##UL), #name)

LAYOUT(rrupcie_ioctl_reg, addr, 0);
LAYOUT(rrupcie_ioctl_reg, val, 4);
LAYOUT(rrupcie_ioctl_reg, is_write, 8);
SIZE(rrupcie_ioctl_reg, 12);

LAYOUT(rrupcie_ioctl_flash, tx_len, 0);
LAYOUT(rrupcie_ioctl_flash, tx_data, 8);
LAYOUT(rrupcie_ioctl_flash, rx_data, 16);
SIZE(rrupcie_ioctl_flash, 24);

LAYOUT(rrupcie_ioctl_icap, addr, 0);
LAYOUT(rrupcie_ioctl_icap, data, 4);
SIZE(rrupcie_ioctl_icap, 8);

LAYOUT(rrupcie_ioctl_dma, loopback_enable, 0);
SIZE(rrupcie_ioctl_dma, 1);

/* The first counter is aligned to eight bytes, so it sits at 8 and not directly behind the two
   switches. */
LAYOUT(rrupcie_ioctl_dma_writer, loop_progn, 0);
LAYOUT(rrupcie_ioctl_dma_writer, enable, 1);
LAYOUT(rrupcie_ioctl_dma_writer, hw_count, 8);
LAYOUT(rrupcie_ioctl_dma_writer, sw_count, 16);
LAYOUT(rrupcie_ioctl_dma_writer, drop_count, 24);
LAYOUT(rrupcie_ioctl_dma_writer, wr_timestamp, 32);
SIZE(rrupcie_ioctl_dma_writer, 40);

LAYOUT(rrupcie_ioctl_dma_reader, loop_progn, 0);
LAYOUT(rrupcie_ioctl_dma_reader, enable, 1);
LAYOUT(rrupcie_ioctl_dma_reader, hw_count, 8);
LAYOUT(rrupcie_ioctl_dma_reader, sw_count, 16);
LAYOUT(rrupcie_ioctl_dma_reader, rd_timestamp, 24);
SIZE(rrupcie_ioctl_dma_reader, 32);

/* Six fields eight bytes apart, the transmit area before the receive area, 48 bytes in all. */
LAYOUT(rrupcie_ioctl_mmap_dma_info, dma_tx_buf_offset, 0);
LAYOUT(rrupcie_ioctl_mmap_dma_info, dma_tx_buf_size, 8);
LAYOUT(rrupcie_ioctl_mmap_dma_info, dma_tx_buf_count, 16);
LAYOUT(rrupcie_ioctl_mmap_dma_info, dma_rx_buf_offset, 24);
LAYOUT(rrupcie_ioctl_mmap_dma_info, dma_rx_buf_size, 32);
LAYOUT(rrupcie_ioctl_mmap_dma_info, dma_rx_buf_count, 40);
SIZE(rrupcie_ioctl_mmap_dma_info, 48);

/* Offsets 0 to 5 and size 6 leave no room for padding. The reader comes before the writer in each
   pair: request, release, status. */
LAYOUT(rrupcie_ioctl_lock, dma_reader_request, 0);
LAYOUT(rrupcie_ioctl_lock, dma_writer_request, 1);
LAYOUT(rrupcie_ioctl_lock, dma_reader_release, 2);
LAYOUT(rrupcie_ioctl_lock, dma_writer_release, 3);
LAYOUT(rrupcie_ioctl_lock, dma_reader_status, 4);
LAYOUT(rrupcie_ioctl_lock, dma_writer_status, 5);
SIZE(rrupcie_ioctl_lock, 6);

LAYOUT(rrupcie_ioctl_mmap_dma_update, sw_count, 0);
LAYOUT(rrupcie_ioctl_mmap_dma_update, desc_buff_size, 8);
SIZE(rrupcie_ioctl_mmap_dma_update, 16);

LAYOUT(rrupcie_ioctl_dma_info, pkts_rtcreq, 0);
LAYOUT(rrupcie_ioctl_dma_info, pkts_rtcack, 8);
LAYOUT(rrupcie_ioctl_dma_info, pkts_fc_iq, 16);
LAYOUT(rrupcie_ioctl_dma_info, pkts_fcrsp, 24);
LAYOUT(rrupcie_ioctl_dma_info, pkts_read, 32);
LAYOUT(rrupcie_ioctl_dma_info, pkts_write, 40);
SIZE(rrupcie_ioctl_dma_info, 48);

LAYOUT(rrupcie_ioctl_dma_update, mode, 0);
SIZE(rrupcie_ioctl_dma_update, 1);

/* Linux packs the direction into the top two bits, then 14 bits of record size, 8 bits of type and
   8 bits of number. 0xC00C5300 is read and write, size 0x0C = 12, type 0x53, number 0. Changing a
   record's size therefore changes its code, and the SIZE checks above have to agree with these
   values. */
CODE(RRUPCIE_IOCTL_REG, 0xC00C5300);
CODE(RRUPCIE_IOCTL_FLASH, 0xC0185301);
CODE(RRUPCIE_IOCTL_ICAP, 0xC0085302);
CODE(RRUPCIE_IOCTL_DMA, 0x40015314);
CODE(RRUPCIE_IOCTL_DMA_WRITER, 0xC0285315);
CODE(RRUPCIE_IOCTL_DMA_READER, 0xC0205316);
CODE(RRUPCIE_IOCTL_MMAP_DMA_INFO, 0x80305318);
CODE(RRUPCIE_IOCTL_LOCK, 0xC0065319);
CODE(RRUPCIE_IOCTL_MMAP_DMA_WRITER_UPDATE, 0x4010531A);
CODE(RRUPCIE_IOCTL_MMAP_DMA_READER_UPDATE, 0x4010531B);
CODE(RRUPCIE_IOCTL_DMA_INFO, 0x80305322);
/* Both channel selects carry a one-byte record towards the driver and differ only in their number,
   0x24 and 0x25. */
CODE(RRUPCIE_IOCTL_DMA_READ_CHANNEL_SELECT, 0x40015324);
CODE(RRUPCIE_IOCTL_DMA_WRITE_CHANNEL_SELECT, 0x40015325);

/* The DMA control record keeps the declared field order. */
_Static_assert(offsetof(rrupcie_dma_ctrl, use_reader) == 0, "switches first");
_Static_assert(offsetof(rrupcie_dma_ctrl, loop_progn) == 4, "five byte switches");
/* From here on only the order of the fields is checked, so a member may change size without
   failing these lines. */
_Static_assert(offsetof(rrupcie_dma_ctrl, fds) < offsetof(rrupcie_dma_ctrl, buf_rd), "poll record");
_Static_assert(offsetof(rrupcie_dma_ctrl, buf_rd) < offsetof(rrupcie_dma_ctrl, buf_wr), "areas");
_Static_assert(offsetof(rrupcie_dma_ctrl, writer_drop_count) <
                   offsetof(rrupcie_dma_ctrl, wr_timestamp),
               "counts before time stamps");
_Static_assert(offsetof(rrupcie_dma_ctrl, usr_write_buf_offset) <
                   offsetof(rrupcie_dma_ctrl, mmap_dma_info),
               "offsets before the geometry");
_Static_assert(offsetof(rrupcie_dma_ctrl, reader_mmap_dma_update) <
                   offsetof(rrupcie_dma_ctrl, writer_mmap_dma_update),
               "reader update before writer update");

/* All checks are done by the time this compiles; running it only gives the test runner a passing
   exit status. */
int main(void) {
    puts("ioctl records and request codes match the driver's layout");
    return 0;
}
