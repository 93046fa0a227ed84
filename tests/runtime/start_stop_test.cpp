// Driver start and stop on loopback: the queues and workers a start creates, what a stop
// releases and keeps, a stop of a driver that does not run, and a start whose workers could
// not be created.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_rig.h"
#include "driver_under_test.h"
#include "process_threads.h"
#include "stdout_capture.h"

namespace {

constexpr uint8_t kArea = 40;

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    DIR *d = opendir("/proc/self/task");
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(d);
    return names;
}

// The threads of the process. A sanitizer may start a helper thread of its own with the first
// thread that the process creates, so one thread is started and ended before the first count.
int thread_count() {
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    return ecpri_test::settled_thread_count();
}

// Waits (generously bounded) until the process's thread names include all of `wanted`.
bool names_appear(const std::set<std::string> &wanted) {
    for (int i = 0; i < 500; ++i) {
        std::set<std::string> missing = wanted;
        for (const std::string &n : thread_names()) {
            missing.erase(n);
        }
        if (missing.empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::string> queue_lines(const std::string &printed) {
    std::vector<std::string> lines;
    std::istringstream in(printed);
    std::string line;
    while (std::getline(in, line)) {
        // The read worker announces its private queues from its own thread.
        if (line.rfind("create queue: ", 0) == 0 && line.find("pktchn_") == std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// True when a socket without address or port reuse can be bound to ip:port.
bool port_is_free(uint32_t ip, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    a.sin_port = htons(port);
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    close(fd);
    return ok;
}

bool bound_to(int fd, uint32_t ip, uint16_t port) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    return getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0 &&
           a.sin_addr.s_addr == ip && ntohs(a.sin_port) == port;
}

TEST(StartStop, StartCreatesTheTenQueuesAndFiveWorkers) {
    const auto pair = ecpri_test::loopback_pair(kArea, 1);
    rt::DriverUnderTest drv(pair);
    const int threads_before = thread_count();
    const std::string printed = drv.start();
    EXPECT_EQ(thread_count(), threads_before + 5);
    const std::vector<std::string> expected = {
        "create queue: rdwk_rtcreq_queue ",    "create queue: rdwk_rtcack_queue ",
        "create queue: rdwk_fca_iq_queue[0] ", "create queue: rdwk_fcresp_queue[0] ",
        "create queue: wrwk_all_queue ",       "create queue: txrb_queue[0] ",
        "create queue: rtcack_queue[0] ",      "create queue: rtcreq_queue[0] ",
        "create queue: rxiqpkt_queue[0] ",     "create queue: txiqpkt_queue[0] ",
    };
    EXPECT_EQ(queue_lines(printed), expected);
    // Of the workers' names only the two short ones fit the platform's limit.
    EXPECT_TRUE(names_appear({"rd_worker", "wr_worker"}));
    EXPECT_EQ(drv->run_enable, 1);

    drv.stop();
    EXPECT_EQ(drv->run_enable, 0);
    EXPECT_EQ(thread_count(), threads_before);
}

TEST(StartStop, StopFreesTheStreamPortsAndKeepsTheEtherboneSocket) {
    const auto pair = ecpri_test::loopback_pair(kArea, 2);
    rt::DriverUnderTest drv(pair);
    drv.start();
    const int etherbone_fd = drv->ctr_xports.sockfd;
    EXPECT_FALSE(port_is_free(pair.host_n, 6000));
    drv.stop();
    EXPECT_TRUE(port_is_free(pair.host_n, 6000));
    EXPECT_TRUE(port_is_free(pair.host_n, 6004));
    EXPECT_EQ(drv->src_xports[0].sockfd, -1);
    EXPECT_EQ(drv->snk_xports[1].sockfd, -1);
    EXPECT_EQ(drv->ctr_xports.sockfd, etherbone_fd);
    EXPECT_TRUE(bound_to(etherbone_fd, pair.host_n, 1234));
    // What the start created is gone and not left dangling.
    EXPECT_EQ(drv->block_node.rd_worker.rdwk_rtcack_queue, nullptr);
    EXPECT_EQ(drv.channel()->rtc_slave.regsdb, nullptr);
    EXPECT_EQ(drv.channel()->rx_channel.buf_rd, nullptr);
}

TEST(StartStop, StopOfADriverThatDoesNotRunDoesNothing) {
    const auto pair = ecpri_test::loopback_pair(kArea, 3);
    rt::DriverUnderTest drv(pair);
    struct Case {
        const char *what;
        bool start_first;
    };
    const Case cases[] = {{"never started", false}, {"stopped already", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.start_first) {
            drv.start();
            drv.stop();
        }
        const int threads_before = thread_count();
        ecpri_test::OutputCapture out;
        EXPECT_EQ(ecpri_stop_proc(drv.get()), 0);
        EXPECT_EQ(out.take(), "");
        EXPECT_EQ(thread_count(), threads_before);
    }
}

// Thread creation fails while the default stack size is larger than any address space.
class NoThreadsCanStart {
  public:
    NoThreadsCanStart() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t{1} << 47);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~NoThreadsCanStart() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }

  private:
    pthread_attr_t saved_;
};

TEST(StartStop, StopAfterFailedWorkerCreationTouchesNoUncreatedThread) {
    const auto pair = ecpri_test::loopback_pair(kArea, 4);
    rt::DriverUnderTest drv(pair);
    const int threads_before = thread_count();
    {
        NoThreadsCanStart no_threads;
        drv.start();
    }
    EXPECT_EQ(thread_count(), threads_before);
    // The handles hold whatever the caller's allocation left there; the stop must not cancel
    // or join them.
    EXPECT_EQ(drv->run_enable, 1);
    drv.stop();
    EXPECT_EQ(drv->run_enable, 0);
    EXPECT_TRUE(port_is_free(pair.host_n, 6000));

    // A later start on the same object runs its workers normally.
    drv.release_receive_buffers();
    drv.start();
    EXPECT_EQ(thread_count(), threads_before + 5);
    drv.stop();
    EXPECT_EQ(thread_count(), threads_before);
}

// Sockets of the process's network namespace bound to ip:port (from the kernel's table).
int sockets_bound_to(uint32_t ip, uint16_t port) {
    char local[32];
    snprintf(local, sizeof(local), "%08X:%04X", ip, port);
    std::ifstream table("/proc/net/udp");
    std::string line;
    int n = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address;
        fields >> slot >> address;
        n += address == local ? 1 : 0;
    }
    return n;
}

uint8_t rtc_read_status(channel_st *ch) {
    rtc_reg_st send{};
    send.dstid = 0xBAD0;
    send.addr = 0x214;
    return rtc_master_reg_read(ch, &send).status;
}

TEST(StartStop, EtherboneOutlivesTheStopAndASecondStartWorksLikeTheFirst) {
    rt::Rig rig(kArea, 10);
    const auto &pair = rig.pair();
    rig.board().bus().poke(0x4, 0x5C5C);
    xports_st &ctr = rig.drv()->ctr_xports;
    ASSERT_EQ(rtc_read_status(rig.channel()), 0);
    ASSERT_EQ(etherbone_readl(&ctr, 0x4), 0x5C5Cu);

    rig.drv().stop();
    EXPECT_EQ(etherbone_readl(&ctr, 0x4), 0x5C5Cu);
    etherbone_writel(&ctr, 0x4, 0x6D6D);
    EXPECT_EQ(etherbone_readl(&ctr, 0x4), 0x6D6Du);

    const int etherbone_fd = ctr.sockfd;
    rig.drv().release_receive_buffers();
    rig.drv().start();
    // The socket that stayed open is taken up again: no second one beside it, which would
    // take a share of the replies.
    EXPECT_EQ(ctr.sockfd, etherbone_fd);
    EXPECT_EQ(sockets_bound_to(pair.host_n, 1234), 1);
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(etherbone_readl(&ctr, 0x4), 0x6D6Du);
    }
    // The workers of the second start serve the real-time-control transport again.
    EXPECT_EQ(rtc_read_status(rig.channel()), 0);
    EXPECT_EQ(rig.drv()->block_node.rd_worker_index, 1);
    EXPECT_EQ(rig.drv()->block_node.wr_worker_index, 1);
}

}  // namespace
