// A caller's thread cancelled inside the library's blocking calls, and the channel workers
// cancelled by their caller: each thread ends by the cancellation, with the mutexes it held
// given back, through the shipped library's own runtime.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "driver_under_test.h"
#include "shipped_support.h"
#include "stdout_capture.h"
#include "stream_rig.h"

namespace {

using namespace std::chrono_literals;
using shipped::cancel_during;
using shipped::mutex_free;

constexpr uint8_t kArea = SHIPPED_AREA;
constexpr uint32_t kNeverFlags = 0x7;

timespec seconds_from_now(int s) {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += s;
    return t;
}

rtc_reg_st entry_at(uint32_t addr) {
    rtc_reg_st r{};
    r.addr = addr;
    return r;
}

TEST(ShippedCancellation, CallerInReadRegBlkDBEndsAndTheDatabaseIsFree) {
    regsdb_st *db = createRegDB();
    ASSERT_EQ(insertRegDB(db, entry_at(0x10)), 0);
    rtc_reg_st out{};
    const auto outcome =
        cancel_during([&] { readRegBlkDB(db, &out, 0, kNeverFlags, seconds_from_now(60)); });
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_TRUE(mutex_free(db->mutex));
    EXPECT_EQ(readRegBlkDB(db, &out, 0, 0, seconds_from_now(1)), 0);
    destroyRegDB(db);
}

TEST(ShippedCancellation, CallerInTheSlavesBlockingReadEndsAndTheDatabaseIsFree) {
    rt::DriverUnderTest drv(ecpri_test::loopback_pair(kArea, 1));
    drv.start();
    channel_st *ch = drv.channel();
    ASSERT_EQ(rtc_slave_add_dbreg(ch, entry_at(0x20)), 0);
    rtc_reg_st out = entry_at(0x20);
    const auto outcome = cancel_during(
        [&] { rtc_slave_read_dbreg_blk(ch, &out, kNeverFlags, seconds_from_now(60)); });
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_TRUE(mutex_free(ch->rtc_slave.regsdb->mutex));
    EXPECT_EQ(rtc_slave_read_dbreg_nb(ch, &out), 0);
}

// Nobody answers on the board's side: every access waits its 10 ms for the acknowledgement.
TEST(ShippedCancellation, CallerInAMasterAccessEndsAndTheChannelStaysUsable) {
    rt::DriverUnderTest drv(ecpri_test::loopback_pair(kArea, 2));
    drv.start();
    channel_st *ch = drv.channel();
    ecpri_test::OutputCapture quiet;
    rtc_reg_st req{};
    req.dstid = ch->rx_channel.prv_src_id;
    req.addr = 0x40;
    const auto outcome = cancel_during([&] {
        for (;;) {
            rtc_master_reg_read(ch, &req);
        }
    });
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_TRUE(mutex_free(ch->rtc_master.rtcack_queue->queue_mutex));
    EXPECT_TRUE(mutex_free(ch->rtc_master.rtcreq_queue->queue_mutex));
    EXPECT_EQ(rtc_master_reg_read(ch, &req).status, 6);
}

// The caller starts the channel workers, lets them run with the board's RX stream coming in,
// then cancels and joins them, several times on one started driver.
TEST(ShippedCancellation, ChannelWorkersCancelledByTheirCallerEndEveryTime) {
    st::Rig rig(kArea, 3);
    boardsim::RxSourceConfig stream;
    stream.frames_per_packet = 256;
    stream.frames_per_second = 20e6;
    rig.board().rx_source(0).start(stream);
    channel_st *ch = &rig.ch();
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        for (void *(*body)(void *) : {ecpri_recv, ecpri_send}) {
            pthread_t t;
            ASSERT_EQ(pthread_create(&t, nullptr, body, ch), 0);
            std::this_thread::sleep_for(20ms);
            pthread_cancel(t);
            void *result = nullptr;
            ASSERT_EQ(pthread_join(t, &result), 0);
            EXPECT_EQ(result, PTHREAD_CANCELED);
        }
        EXPECT_TRUE(mutex_free(ch->rx_channel.rxstream_worker.rxiqpkt_queue->queue_mutex));
        EXPECT_TRUE(mutex_free(ch->tx_channel.txstream_worker.txiqpkt_queue->queue_mutex));
        EXPECT_TRUE(mutex_free(rig.drv().block_node.rd_worker.rdwk_fca_iq_queue[0]->queue_mutex));
        EXPECT_TRUE(mutex_free(rig.drv().block_node.wr_worker.txrb_queue[0]->queue_mutex));
    }
    rig.board().rx_source(0).stop();
}

}  // namespace
