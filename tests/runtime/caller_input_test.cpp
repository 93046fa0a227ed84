// What the driver makes of callers' calls at the wrong time or with values out of range: a
// second start, register accesses of a driver that does not run, deadlines the wait cannot
// use, and a stream socket that became unusable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "board_rig.h"
#include "stdout_capture.h"

namespace {

using namespace std::chrono_literals;
using ecpri_test::count_of;

constexpr uint8_t kArea = 88;
constexpr uint8_t kLifecycleArea = 163;  // the lifecycle cases of the static core

rtc_reg_st core_register(const channel_st *ch, uint32_t addr, uint32_t data = 0) {
    rtc_reg_st r{};
    r.dstid = ch->tx_channel.next_dst_id;
    r.addr = addr;
    r.data = data;
    return r;
}

TEST(CallerInput, ASecondStartIsRefusedAndTheRunningDriverCarriesOn) {
    rt::Rig rig(kArea, 1);
    const int rtc_socket = rig.drv()->src_xports[0].sockfd;
    Queue_ecpkt *const requests = rig.channel()->rtc_master.rtcreq_queue;
    ecpri_test::OutputCapture err(2);
    EXPECT_EQ(ecpri_run_proc(rig.drv().get(), ""), -16);
    EXPECT_NE(err.take().find("already running"), std::string::npos);
    EXPECT_EQ(rig.drv()->src_xports[0].sockfd, rtc_socket);
    EXPECT_EQ(rig.channel()->rtc_master.rtcreq_queue, requests);
    rig.board().core(0).poke(0x214, 0x77);
    rtc_reg_st r = core_register(rig.channel(), 0x214);
    // Bounded retries: the first exchange after a start may miss its 10 ms.
    EXPECT_TRUE(rt::eventually([&] {
        const rtc_reg_st got = rtc_master_reg_read(rig.channel(), &r);
        return got.status == 0 && got.data == 0x77u;
    }));
}

// The defaults would clear the run flag and the settings of the workers that run: refused.
TEST(CallerInput, DefaultsOnARunningDriverAreRefusedAndItCarriesOn) {
    rt::Rig rig(kLifecycleArea, 1);
    rig.drv()->block_node.channel[0].rx_channel.mtu_size = 4096;
    ecpri_test::OutputCapture err(2);
    EXPECT_EQ(ecpri_init_value(rig.drv().get()), -16);
    EXPECT_NE(err.take().find("ecpri_init_value: the driver is running, stop it first"),
              std::string::npos);
    EXPECT_EQ(rig.drv()->run_enable, 1);
    EXPECT_EQ(rig.drv()->block_node.channel[0].rx_channel.mtu_size, 4096);
    rig.board().core(0).poke(0x214, 0x55);
    rtc_reg_st r = core_register(rig.channel(), 0x214);
    EXPECT_TRUE(rt::eventually([&] {
        const rtc_reg_st got = rtc_master_reg_read(rig.channel(), &r);
        return got.status == 0 && got.data == 0x55u;
    }));
}

TEST(CallerInput, RegisterAccessesOfADriverThatDoesNotRunSendNothing) {
    using Call = rtc_reg_st (*)(channel_st *, rtc_reg_st *);
    const Call calls[] = {rtc_master_reg_read, rtc_master_reg_write, rtc_master_reg_write_read};
    rt::Rig rig(kArea, 2, false);
    for (const bool started_and_stopped : {false, true}) {
        SCOPED_TRACE(started_and_stopped ? "after the stop" : "before the start");
        if (started_and_stopped) {
            rig.drv().start();
            rig.drv().stop();
        }
        rig.board().core(0).clear_log();
        for (Call call : calls) {
            rtc_reg_st r = core_register(rig.channel(), 0x218, 5);
            EXPECT_EQ(call(rig.channel(), &r).status, 1);
        }
        EXPECT_TRUE(rig.board().core(0).access_log().empty());
    }
}

TEST(CallerInput, ABlockingReadWithADeadlineOutOfRangeEndsAsAtTheDeadline) {
    regsdb_st *db = createRegDB();
    rtc_reg_st entry{};
    entry.addr = 0x30;
    entry.flags = 1;
    entry.data = 9;
    ASSERT_EQ(insertRegDB(db, entry), 0);
    for (const long nsec : {1000000000L, 1999999999L, -1L}) {
        SCOPED_TRACE(nsec);
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_sec += 60;
        ts.tv_nsec = nsec;
        rtc_reg_st out{};
        EXPECT_EQ(readRegBlkDB(db, &out, 0, 3, ts), -10);
        EXPECT_EQ(out.data, 9u);
        ASSERT_EQ(pthread_mutex_trylock(&db->mutex), 0);
        pthread_mutex_unlock(&db->mutex);
    }
    destroyRegDB(db);
}

// The real-time-control socket replaced under the read worker by something that is no socket:
// every receive fails at once, and the worker pauses between them instead of spinning.
TEST(CallerInput, AReadWorkerOnAnUnusableSocketPausesBetweenReceives) {
    rt::DriverUnderTest drv(ecpri_test::loopback_pair(kArea, 4));
    drv.start();
    const int fd = drv->src_xports[0].sockfd;
    const int not_a_socket = open("/dev/null", O_RDONLY);
    ASSERT_GE(not_a_socket, 0);
    std::string printed;
    {
        ecpri_test::OutputCapture err(2);
        ASSERT_EQ(dup2(not_a_socket, fd), fd);
        std::this_thread::sleep_for(500ms);
        printed = err.take();
    }
    close(not_a_socket);
    const int failures = count_of(printed, "recvmmsg() error");
    EXPECT_GE(failures, 1);
    EXPECT_LT(failures, 200) << "about one failed receive per pause in half a second";
}

}  // namespace
