/* Records shared by the radio driver's units and its callers. Plain C layouts. */
#ifndef ECPRI_DEV_TYPE_H
#define ECPRI_DEV_TYPE_H

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <sys/socket.h>
#include <time.h>

#include "ecpri_export.h"
#include "rrupcie_dma.h"

#define ECPRI_MAX_CHANNELS 16
#define ECPRI_MAX_XPORTS 17
#define ECPRI_RECV_BATCH 64
#define ECPRI_RECV_BUF_SIZE 8192
#define ECPRI_RX_STAGING_SIZE 131072
#define ECPRI_REGDB_SIZE 20
#define ECPRI_QUEUE_NAME_SIZE 64

/* The Etherbone read sequence counter is wider in the SDR call library's build. */
#ifdef ECPRI_FLAVOR_SDRTARVO
typedef uint32_t ecpri_etbseq_t;
#else
typedef uint16_t ecpri_etbseq_t;
#endif

/* ---- Packet record ---- */

/* eCPRI message types. */
#define ECPRI_PKT_IQ 0x00
#define ECPRI_PKT_RTC 0x02
#define ECPRI_PKT_FC 0x40

/* Real-time-control opcodes. */
#define ECPRI_RTC_OP_WRITE 1
#define ECPRI_RTC_OP_READ 2
#define ECPRI_RTC_OP_WRITE_READ 3

typedef struct ec_cmnh_t {
    uint8_t rev_res;
    uint8_t c_ack;
    uint8_t time_stamp;
    uint8_t pkt_type;
    uint16_t payload_length;
    struct timespec creation_time;
} ec_cmnh_t;

typedef struct pkt_iq_t {
    uint16_t pcid;
    uint16_t seqid;
    uint64_t time_stamp;
    uint16_t data_length;
    uint16_t buf_offset;
    unsigned char *buf_data;
} pkt_iq_t;

typedef struct pkt_rtc_t {
    uint16_t dstid;
    uint16_t srcid;
    uint64_t time_stamp;
    uint16_t seqnum;
    uint8_t noop;
    uint8_t rtc_type;
    uint8_t ack_plc;
    uint8_t lcknm;
    uint32_t reserve;
    uint32_t addr;
    uint8_t status;
    uint8_t ndata;
    uint8_t opcode;
    uint32_t data_word;
} pkt_rtc_t;

typedef struct pkt_fc_t {
    uint16_t dstid;
    uint16_t srcid;
    uint64_t time_stamp;
    uint16_t seqnum;
    uint8_t cmd;
    uint8_t res1;
    uint8_t res2;
    uint8_t res3;
    uint16_t ndpcid;
    uint16_t ndseqid;
    uint16_t res4;
    uint16_t pkt_cnt;
    uint32_t byt_cnt;
} pkt_fc_t;

typedef struct ecpri_pkt_t {
    ec_cmnh_t ec_cmnh;
    pkt_iq_t pkt_iq;
    pkt_rtc_t pkt_rtc;
    pkt_fc_t pkt_fc;
} ecpri_pkt_t;

/* ---- Packet queue ---- */

typedef struct QNode_ecpkt {
    ecpri_pkt_t key;
    struct QNode_ecpkt *next;
} QNode_ecpkt;

typedef struct Queue_ecpkt {
    QNode_ecpkt *front;
    QNode_ecpkt *rear;
    char name[ECPRI_QUEUE_NAME_SIZE];
    uint32_t n_pkt_max;
    uint32_t n_pkt_inq;
    pthread_mutex_t queue_mutex;
    pthread_cond_t moreq_cond;
    pthread_cond_t lessq_cond;
} Queue_ecpkt;

/* ---- Register database ---- */

typedef void *(*RtcOpHandler)(void *, uint32_t, uint64_t);

typedef struct regs_statics_st {
    uint32_t naccess;
} regs_statics_st;

typedef struct rtc_reg_st {
    uint64_t time_stamp;
    uint8_t with_time;
    uint16_t dstid;
    uint32_t addr;
    uint32_t data;
    uint8_t status;
    uint32_t flags;
    regs_statics_st statics;
    RtcOpHandler rtc_handler;
} rtc_reg_st;

typedef struct regsdb_st {
    rtc_reg_st rtcs_reg[ECPRI_REGDB_SIZE];
    uint16_t next_index;
    pthread_mutex_t mutex;
    pthread_cond_t more;
    pthread_cond_t less;
} regsdb_st;

/* ---- Transports ---- */

typedef struct xports_st {
    uint32_t me_ipaddr;
    int me_port;
    uint32_t other_ipaddr;
    int other_port;
    int sockfd;
    struct sockaddr_in si_me;
    struct sockaddr_in si_other;
    socklen_t si_me_addr_size;
    socklen_t si_other_addr_size;
    rrupcie_dma_ctrl dma_rw;
    ecpri_etbseq_t etbseqnumber;
    unsigned char *buf_rds[ECPRI_RECV_BATCH];
    ecpri_pkt_t ecpri_pkt_recv[ECPRI_RECV_BATCH];
    ecpri_pkt_t *ecpri_pkt_recv_ptnr[ECPRI_RECV_BATCH];
} xports_st;

/* ---- Flow control ---- */

typedef struct flowcontrol_credit_st {
    volatile uint16_t num_pkt_send;
    volatile uint16_t num_pkt_recv;
    volatile uint32_t num_bytes_send;
    volatile uint32_t num_bytes_recv;
} flowcontrol_credit_st;

typedef struct flowcontrol_rsp_st {
    uint16_t seq_num;
} flowcontrol_rsp_st;

typedef struct flowcontrol_ack_st {
    uint16_t seq_num;
} flowcontrol_ack_st;

typedef struct fc_sink_setting_st {
    uint8_t encnsumd;
    uint32_t byteprsp;
    uint32_t pktprsp;
    uint8_t errpolcy_wunb;
    uint8_t errpolcy_wunp;
    uint8_t errpolcy_pcon;
    uint8_t errpolcy_opkt;
    uint8_t enpktsync;
    uint8_t syncresved;
} fc_sink_setting_st;

typedef struct fc_source_setting_st {
    uint8_t fc_ack_disable;
    uint8_t pkt_limit_enable;
    uint8_t window_enable;
    uint8_t sfc_enable;
    uint32_t windsize;
    uint16_t pktlimit;
} fc_source_setting_st;

/* ---- Channels and node ---- */

struct channel_st;
struct ecpri_driver_st;
struct ad9361_rf_phy;

typedef struct rxstream_worker_st {
    pthread_t worker_id;
    Queue_ecpkt *rxiqpkt_queue;
} rxstream_worker_st;

typedef struct txstream_worker_st {
    pthread_t worker_id;
    Queue_ecpkt *txiqpkt_queue;
} txstream_worker_st;

typedef struct rx_channel_st {
    uint16_t prv_src_id;
    uint16_t seq_num;
    uint16_t mtu_size;
    struct channel_st *crntchan;
    fc_sink_setting_st fc_sink_setting;
    fc_source_setting_st fc_source_setting;
    rxstream_worker_st rxstream_worker;
    flowcontrol_credit_st flowcontrol_credit;
    flowcontrol_rsp_st flowcontrol_rsp;
    flowcontrol_ack_st flowcontrol_ack;
    int64_t overflow_count;
    uint8_t *buf_rd;
    int32_t buf_rd_byte_offset;
    int32_t buf_rd_byte_length;
    uint16_t dataw_pkt;
    uint32_t tick_rate;
    uint16_t max_qunum;
} rx_channel_st;

typedef struct tx_channel_st {
    uint16_t next_dst_id;
    uint16_t seq_num;
    uint16_t mtu_size;
    struct channel_st *crntchan;
    fc_source_setting_st fc_source_setting;
    fc_sink_setting_st fc_sink_setting;
    txstream_worker_st txstream_worker;
    flowcontrol_credit_st flowcontrol_credit;
    flowcontrol_rsp_st flowcontrol_rsp;
    flowcontrol_ack_st flowcontrol_ack;
    int64_t underflow_count;
    uint16_t drop_next_tx_pkt;
    uint32_t tick_rate;
    uint16_t max_qunum;
} tx_channel_st;

typedef struct rtc_slave_st {
    regsdb_st *regsdb;
    uint16_t seq_num;
} rtc_slave_st;

typedef struct rtc_master_st {
    pthread_t sworker_id;
    Queue_ecpkt *rtcreq_queue;
    Queue_ecpkt *rtcack_queue;
    uint16_t seq_num;
    uint8_t noop;
    uint8_t rtc_type;
    uint8_t ack_plc;
    uint8_t lcknm;
    uint32_t reserve;
} rtc_master_st;

typedef struct channel_st {
    uint16_t crnt_src_id;
    int channel_index;
    struct ecpri_driver_st *ecpri_driver;
    rx_channel_st rx_channel;
    tx_channel_st tx_channel;
    rtc_slave_st rtc_slave;
    rtc_master_st rtc_master;
} channel_st;

typedef struct rd_worker_st {
    pthread_t worker_id[ECPRI_MAX_XPORTS];
    Queue_ecpkt *rdwk_rtcreq_queue;
    Queue_ecpkt *rdwk_rtcack_queue;
    Queue_ecpkt *rdwk_fca_iq_queue[ECPRI_MAX_CHANNELS];
    Queue_ecpkt *rdwk_fcresp_queue[ECPRI_MAX_CHANNELS];
} rd_worker_st;

typedef struct wr_worker_st {
    pthread_t worker_id[ECPRI_MAX_XPORTS];
    Queue_ecpkt *txrb_queue[ECPRI_MAX_CHANNELS];
    Queue_ecpkt *wrwk_all_queue;
} wr_worker_st;

typedef struct block_node_st {
    uint32_t node_id;
    uint32_t n_channels;
    uint8_t active_txchn;
    uint8_t active_mmap;
    int rd_worker_index;
    rd_worker_st rd_worker;
    int wr_worker_index;
    wr_worker_st wr_worker;
    pthread_mutex_t channelshared_mutex;
    int rtcmaster_index;
    pthread_t rtc_master_rworker_id;
    pthread_t rtc_slave_worker_id;
    channel_st channel[ECPRI_MAX_CHANNELS];
    struct ad9361_rf_phy *ad9361_phy;
} block_node_st;

/* ---- Driver object ---- */

typedef struct ecpri_driver_st {
    uint32_t driver_sig;
    xports_st snk_xports[ECPRI_MAX_XPORTS];
    xports_st src_xports[ECPRI_MAX_XPORTS];
    xports_st ctr_xports;
    volatile sig_atomic_t run_enable;
    block_node_st block_node;
} ecpri_driver_st;

/* ---- IQ streaming ---- */

/* Sample layout of the caller's buffers for the IQ streamers. The board side is always
 * big-endian complex 16-bit frames of two channels (I0, Q0, I1, Q1). */
typedef enum conv_mode {
    RAW8X1 = 0, /* one buffer, bytes copied as they are */
    SC16X1 = 1, /* one buffer, 16-bit words in host order */
    SC32X1 = 2, /* one buffer, 32-bit words in host order */
    SC64X1 = 3, /* one buffer, 64-bit words in host order */
    FC32X2 = 4, /* two buffers (channel 0, channel 1) of float I/Q pairs */
    FC32X1 = 5, /* one buffer of float I/Q pairs, one per 16-bit packet sample */
    SC16X2 = 6  /* two buffers (channel 0, channel 1) of 16-bit I/Q pairs in host order */
} conv_mode;

/* Per-call side information of the IQ streamers. */
typedef struct pkt_info_st {
    uint8_t eob;         /* receive: end-of-burst bit of the last packet; send: 0, 1 or 2 */
    uint8_t sob;         /* always 0 */
    uint32_t data_bytes; /* receive: bytes taken from the last packet; send: first-packet size */
    uint8_t has_ts;      /* time_stamp is valid */
    uint64_t time_stamp; /* in frames of 8 packet bytes */
} pkt_info_st;

/* ---- Etherbone ---- */

#define ETHERBONE_MAGIC 0x4E6F
#define ETHERBONE_MAX_VALUES 256

typedef struct etbp_hdr_st {
    uint16_t magicnumber;
    uint8_t version_flags;
    uint8_t addrsz_portsz;
    uint32_t zero_pad;
} etbp_hdr_st;

typedef struct etbp_rcdhdr_st {
    uint8_t BCA_RCA_RFF_x_CYC_WCA_WFF_x; /* record flag bits */
    uint8_t select;                      /* byte enables */
    uint8_t WCount;                      /* number of write values */
    uint8_t RCount;                      /* number of read addresses */
} etbp_rcdhdr_st;

typedef struct etbpr_write_st {
    uint32_t BaseWriteAddr;
    uint32_t WriteValue[ETHERBONE_MAX_VALUES];
} etbpr_write_st;

typedef struct etbpr_read_st {
    uint32_t BaseRetAddr;
    uint32_t WriteValue[ETHERBONE_MAX_VALUES]; /* the read addresses */
} etbpr_read_st;

/* One Etherbone packet with one record. */
typedef struct ethbone_pkt_st {
    etbp_hdr_st etbp_hdr;
    etbp_rcdhdr_st etbp_rcdhdr;
    etbpr_write_st etbpr_write;
    etbpr_read_st etbpr_read;
} ethbone_pkt_st;

/* ---- Board bring-up and radio control ---- */

/* Board start values of ecpri_board_init_and_run, passed by value. Of each array the bring-up
 * applies element 0 (and element 1 of the attenuation, gain-control-mode and gain arrays, for
 * the transceiver's second TX or RX path). */
typedef struct ecpri_board_init_value_st {
    uint8_t reset_soc;   /* not applied: the SoC step is always skipped */
    uint8_t reset_cpu;   /* 1: reset the board's soft CPU */
    uint8_t init_cdcm;   /* not applied: the clock-chip routine is not run */
    uint8_t mimo_en;     /* 1: set the MIMO bit of the daughter-board control */
    uint8_t siso_tx_chn; /* 1: set the SISO TX-channel bit */
    uint8_t fpga_gen_rx; /* 0: RX samples come from the AD9361 */
    uint8_t fpga_gen_tx; /* 0: TX samples come from the user */
    uint8_t init_ad9361; /* 1: bring the AD9361 up and apply the arrays below */
    uint64_t tx_lo_freq_khz[ECPRI_MAX_CHANNELS];
    uint32_t tx_smp_frq_hz[ECPRI_MAX_CHANNELS];
    uint32_t tx_rf_frq_hz[ECPRI_MAX_CHANNELS];
    uint32_t attenuation_mdb[ECPRI_MAX_CHANNELS];
    uint64_t rx_lo_freq_khz[ECPRI_MAX_CHANNELS];
    uint32_t rx_smp_frq_hz[ECPRI_MAX_CHANNELS];
    uint32_t rx_rf_frq_hz[ECPRI_MAX_CHANNELS];
    uint8_t rx_gc_mode[ECPRI_MAX_CHANNELS]; /* 0 manual, 1 fast attack, 2 slow attack, 3 hybrid */
    int32_t rx_rf_gain[ECPRI_MAX_CHANNELS]; /* dB */
} ecpri_board_init_value_st;

#endif
