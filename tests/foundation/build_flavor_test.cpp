// Behaviour that differs between the driver library's build and the SDR call library's build
// of the same units. This file is compiled into one test program per build.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <string>
#include <thread>

#include "driver_fixture.h"
#include "ecpri_trnpif/ecpri_packet.h"
#include "stdout_capture.h"

namespace {

// Each build's cases carry its own suite name and loopback area.
#ifdef ECPRI_FLAVOR_SDRTARVO
constexpr bool kSdrtarvo = true;
constexpr uint8_t kArea = 24;
#define FLAVOR_SUITE SdrtarvoBuild
#else
constexpr bool kSdrtarvo = false;
constexpr uint8_t kArea = 23;
#define FLAVOR_SUITE DriverBuild
#endif

const char kRtcRequest[] =
    "10 02 00 14 AC E0 BA D0 00 05 01 00 00 00 00 00 00 01 40 11 00 00 00 02"
    " 00 00 00 00 00 00 00 00";

class FLAVOR_SUITE : public testing::Test {
  protected:
    void SetUp() override {
        pair_ = ecpri_test::loopback_pair_for_test(kArea);
        obj_.defaults_on(pair_);
        ecpri_test::OutputCapture quiet;
        obj_.open_transports();
    }
    ecpri_test::LoopbackPair pair_;
    ft::DriverObject obj_;
};

TEST_F(FLAVOR_SUITE, StreamTransportsReceiveTimeOut) {
    for (int k = 0; k < 2; ++k) {
        timeval tv{};
        socklen_t len = sizeof(tv);
        getsockopt(obj_->src_xports[k].sockfd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
        EXPECT_EQ(tv.tv_sec * 1000000L + tv.tv_usec, kSdrtarvo ? 0 : 200000) << k;
    }
}

// The receive times out (50 ms set here) long before the board's datagram comes: the driver
// library's batch reader gives up with nothing, the SDR call library's waits on for it.
TEST_F(FLAVOR_SUITE, BatchReceiveAfterATimeOut) {
    xports_st &x = obj_->src_xports[0];
    timeval short_timeout{0, 50000};
    setsockopt(x.sockfd, SOL_SOCKET, SO_RCVTIMEO, &short_timeout, sizeof(short_timeout));
    ft::UdpPeer board(pair_.board, 6000);
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        board.send_to(x.si_me, ft::hex(kRtcRequest));
    });
    uint8_t filled = 0;
    ecpri_test::OutputCapture out;
    const int32_t rc = read_buffer_packet(&x, x.ecpri_pkt_recv_ptnr, 64, &filled, x.buf_rds);
    const std::string printed = out.take();
    sender.join();
    if (kSdrtarvo) {
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(x.ecpri_pkt_recv[0].ec_cmnh.pkt_type, ECPRI_PKT_RTC);
        EXPECT_EQ(printed.find("longtime"), std::string::npos) << printed;
    } else {
        EXPECT_EQ(rc, ECPRI_PKT_ERR_NOTHING);
        // The 50 ms wait is far above the slow-receive threshold.
        EXPECT_NE(printed.find("recvmmsg longtime ts_nsec["), std::string::npos) << printed;
        EXPECT_NE(printed.find("] ret [-1] \n"), std::string::npos) << printed;
    }
}

}  // namespace
