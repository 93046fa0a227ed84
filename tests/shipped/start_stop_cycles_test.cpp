// Many start/stop cycles of one driver object through the shipped library, with datagrams
// reaching the real-time-control port just before each stop, so that the stop cancels the
// read worker while it receives and sorts them. Every cycle must end every worker; afterwards
// the process has the threads and descriptors it had before.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board_sim.h"
#include "driver_under_test.h"
#include "ecpri_codec.h"
#include "shipped_support.h"
#include "udp_socket.h"

namespace {

namespace codec = boardsim::ecpri;

constexpr uint8_t kArea = SHIPPED_AREA + 1;
constexpr int kCyclesPerCase = 25;
constexpr int kBurst = 24;

// The datagrams of one burst: register requests and acknowledgements for channel 0, flow-control
// responses, IQ packets and a few bytes that are no packet at all.
std::vector<std::vector<uint8_t>> burst_datagrams() {
    std::vector<std::vector<uint8_t>> out;
    uint8_t buf[codec::kMaxPacket];
    for (int k = 0; k < kBurst; ++k) {
        switch (k % 4) {
            case 0:
            case 1: {
                codec::Rtc r;
                r.c_ack = k % 4 == 1;
                r.dstid = boardsim::kHostIdBase;
                r.srcid = boardsim::kCoreIdBase;
                r.seqnum = static_cast<uint16_t>(k);
                r.addr = 0x1000 + static_cast<uint32_t>(k);
                r.opcode = 1;
                r.data = static_cast<uint32_t>(k);
                out.emplace_back(buf, buf + codec::encode_rtc(r, buf));
                break;
            }
            case 2: {
                codec::FcResponse f;
                f.dstid = boardsim::kHostIdBase;
                f.srcid = boardsim::kCoreIdBase;
                f.seqnum = static_cast<uint16_t>(k);
                out.emplace_back(buf, buf + codec::encode_fc_response(f, buf));
                break;
            }
            default: {
                codec::IqHeader h;
                h.pcid = boardsim::kHostIdBase;
                h.seqid = static_cast<uint16_t>(k);
                h.payload_length = 4 + 512;
                std::vector<uint8_t> iq(codec::padded16(8 + 512), 0x5A);
                codec::encode_iq(h, iq.data());
                out.push_back(iq);
                out.push_back({0xFF, 0x00, 0x01});
                break;
            }
        }
    }
    return out;
}

struct CycleCase {
    const char *name;
    bool traffic;
};

void PrintTo(const CycleCase &c, std::ostream *os) {
    *os << c.name;
}

class StartStopCycles : public testing::TestWithParam<CycleCase> {};

TEST_P(StartStopCycles, EveryStopEndsTheWorkersAndLeavesNothingBehind) {
    const ecpri_test::LoopbackPair pair = ecpri_test::loopback_pair_for_test(kArea);
    { rt::DriverUnderTest opens_the_log_file(pair); }  // once per process, not per cycle
    const int threads_before = shipped::running_threads();
    const int fds_before = shipped::open_descriptors();
    {
        boardsim::UdpSocket peer(boardsim::make_addr(pair.board, boardsim::kRtcPort), 1 << 20);
        const sockaddr_in host = boardsim::make_addr(pair.host, boardsim::kRtcPort);
        const auto datagrams = burst_datagrams();
        rt::DriverUnderTest drv(pair);
        for (int cycle = 0; cycle < kCyclesPerCase; ++cycle) {
            drv.start();
            if (GetParam().traffic) {
                for (const auto &d : datagrams) {
                    peer.send_to(host, d.data(), d.size());
                }
            }
            drv.stop();
            drv.release_receive_buffers();
            ASSERT_EQ(drv->src_xports[0].sockfd, -1) << "cycle " << cycle;
        }
    }
    EXPECT_EQ(shipped::running_threads(), threads_before);
    EXPECT_EQ(shipped::open_descriptors(), fds_before);
}

// Several cases of each kind, so that ctest runs their cycles side by side.
INSTANTIATE_TEST_SUITE_P(Cycles, StartStopCycles,
                         testing::Values(CycleCase{"Traffic1", true}, CycleCase{"Traffic2", true},
                                         CycleCase{"Traffic3", true}, CycleCase{"Traffic4", true},
                                         CycleCase{"Quiet1", false}, CycleCase{"Quiet2", false}),
                         [](const testing::TestParamInfo<CycleCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
