/* Packet writer, parser and reader of the eCPRI-style transports, and the process-wide packet
 * counters. Internal to the driver library: the workers, streamers and self tests use it. */
#ifndef ECPRI_TRNPIF_ECPRI_PACKET_H
#define ECPRI_TRNPIF_ECPRI_PACKET_H

#include <stdint.h>
#include <sys/types.h>

#include "ecpri_dev_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the writer and the reader besides byte and packet counts. */
#define ECPRI_PKT_ERR_NO_BUFFER (-18) /* IQ record without a prepared buffer */
#define ECPRI_PKT_ERR_NOTHING (-19)   /* batch receive: nothing arrived in time */
#define ECPRI_PKT_ERR_BAD_TYPE (-20)  /* record of an unknown type */

/* Byte 1 of a sample buffer that the TX streamer has prepared for the writer. */
#define ECPRI_IQ_BUFFER_MARK 0xFF

/* Process-wide, shared by every driver object: the next expected IQ sequence id, and the counts
 * of packets written and parsed. Updated without a lock (relaxed atomic increments). */
extern uint16_t readbufff07v_expected_seqnum;
extern uint64_t neveri;
extern uint64_t neverj;

/* Frames the record and sends it as one datagram to the transport's si_other. Returns the
 * send's result, or ECPRI_PKT_ERR_NO_BUFFER / ECPRI_PKT_ERR_BAD_TYPE. Frees the buffer it sent
 * (for IQ records the sample buffer, and clears buf_data). */
int32_t write_packet_buffer(ecpri_pkt_t *ecpri_pkt, xports_st *strm_xports);

/* Fills one record from one received datagram of recv_len bytes. Returns 1 when the record was
 * filled, 0 when the datagram was dropped (wrong header, or shorter than its type's layout).
 * Never reads a byte at or past recv_len. */
int parse_buffer_packet(ecpri_pkt_t *ecpri_pkt, unsigned char *buf_rd, ssize_t recv_len);

/* Receives one datagram (mmsg_to_recv 1) or a batch of up to mmsg_to_recv datagrams into the
 * 8,192-byte buffers buf_rds and parses them into the record slots ecpri_pkt, in arrival
 * order. Returns the number of records filled (also written to *mmsg_is_recv), or
 * ECPRI_PKT_ERR_NOTHING from the batch form when nothing arrived in time. A filled IQ record
 * owns its buffer; the reader puts a fresh one in its place. */
int32_t read_buffer_packet(xports_st *strm_xports, ecpri_pkt_t **ecpri_pkt, uint8_t mmsg_to_recv,
                           uint8_t *mmsg_is_recv, unsigned char **buf_rds);

#ifdef __cplusplus
}
#endif

#endif
