// Self tests: a real-time-control packet pushed through the packet writer and reader over the
// board's PCIe DMA, pass after pass, comparing the counts of packets written and parsed.
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "ecpri_bist.h"
#include "ecpri_driver/log_output.h"
#include "ecpri_trnpif/ecpri_packet.h"
#include "rrupcie_dma.h"
#include "self_test_carrier.h"
#include "zf_log.h"

namespace {

constexpr int kPasses = 100;
constexpr int kPacketsPerPass = 127;
constexpr const char *kLogPath = "example.log";

// The test's transport with its receive buffers and parsed-packet slots.
class TestTransport {
  public:
    TestTransport() : x_(std::make_unique<xports_st>()) {
        for (int k = 0; k < ECPRI_RECV_BATCH; ++k) {
            x_->buf_rds[k] = static_cast<unsigned char *>(malloc(ECPRI_RECV_BUF_SIZE));
            x_->ecpri_pkt_recv_ptnr[k] = &x_->ecpri_pkt_recv[k];
        }
    }
    ~TestTransport() {
        for (int k = 0; k < ECPRI_RECV_BATCH; ++k) {
            free(x_->buf_rds[k]);
        }
    }
    TestTransport(const TestTransport &) = delete;
    TestTransport &operator=(const TestTransport &) = delete;

    xports_st *get() { return x_.get(); }

    // One datagram into the first slot. A parsed IQ record would own a sample buffer: the
    // test keeps none.
    void read_one() {
        uint8_t filled = 0;
        read_buffer_packet(x_.get(), x_->ecpri_pkt_recv_ptnr, 1, &filled, x_->buf_rds);
        ecpri_pkt_t &pkt = x_->ecpri_pkt_recv[0];
        if (filled == 1 && pkt.ec_cmnh.pkt_type == ECPRI_PKT_IQ) {
            free(pkt.pkt_iq.buf_data);
            pkt.pkt_iq.buf_data = nullptr;
        }
    }

  private:
    std::unique_ptr<xports_st> x_;
};

ecpri_pkt_t test_packet() {
    ecpri_pkt_t pkt = {};
    pkt.ec_cmnh.rev_res = 8;
    pkt.ec_cmnh.c_ack = 0;
    pkt.ec_cmnh.time_stamp = 0;
    pkt.ec_cmnh.pkt_type = ECPRI_PKT_RTC;
    pkt.ec_cmnh.payload_length = 20;
    pkt_rtc_t &r = pkt.pkt_rtc;
    r.dstid = 0;
    r.srcid = 0x0010;
    r.time_stamp = 0;
    r.seqnum = 0;
    r.noop = 0;
    r.rtc_type = 1;
    r.ack_plc = 0;
    r.lcknm = 0;
    r.reserve = 0;
    r.addr = 8;
    r.status = 0;
    r.ndata = 1;
    r.opcode = ECPRI_RTC_OP_WRITE;
    r.data_word = 3;
    return pkt;
}

uint64_t count_of(const uint64_t *counter) {
    return __atomic_load_n(counter, __ATOMIC_RELAXED);
}

void clear_counts() {
    __atomic_store_n(&neveri, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&neverj, 0, __ATOMIC_RELAXED);
}

}  // namespace

extern "C" {

void ecpri_bist1(const char *device_name) {
    TestTransport transport;
    xports_st *x = transport.get();
    zflog_file_output_open(kLogPath);

    rrupcie_dma_ctrl *dma = &x->dma_rw;
    dma->use_reader = 1;
    dma->use_writer = 1;
    dma->loop_progn = 0;
    dma->loopback = 1;  // the board returns every buffer it is given
    if (rrupcie_dma_init_progmode(dma, device_name, 0) != 0) {
        exit(1);
    }
    rrupcie::self_test::DmaCarrier carrier(dma);
    if (!carrier.attach(x)) {
        perror("self test transport");
        rrupcie_dma_cleanup(dma);
        exit(1);
    }
    ecpri_pkt_t pkt = test_packet();

    rrupcie_dma_writer_progmode(dma, 1);
    rrupcie_dma_reader_progmode(dma, 1);
    clear_counts();
    for (int pass = 0; pass < kPasses; ++pass) {
        for (int i = 0; i < kPacketsPerPass; ++i) {
            write_packet_buffer(&pkt, x);
        }
        carrier.carry();
        for (int i = 0; i < kPacketsPerPass; ++i) {
            transport.read_one();
        }
        const uint64_t written = count_of(&neveri);
        const uint64_t parsed = count_of(&neverj);
        if (written != parsed) {
            ZF_LOGW("self test pass %d: %llu packets written, %llu parsed", pass,
                    static_cast<unsigned long long>(written),
                    static_cast<unsigned long long>(parsed));
            clear_counts();
            sleep(1);
        }
    }
    rrupcie_dma_cleanup(dma);  // reader off, writer off, both released; buffers and device
}

void ecpri_bist2(void) {}

}  // extern "C"
