// Transport set-up on loopback: sockets, options, binds, messages and the Etherbone socket
// taken up again by a later set-up of the same driver object.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "driver_fixture.h"
#include "stdout_capture.h"

namespace {

// Opens the driver's transports on loopback address pairs and checks the sockets from outside,
// through their options, their bound addresses, the number of open sockets and the captured
// messages. A first set-up makes three sockets: two stream sockets on ports 6000 and 6004, each
// shared by a src and a snk record, and the Etherbone socket on port 1234. Closing the stream
// sockets leaves the Etherbone socket open, and a later set-up on the same host address takes it
// up again. Because sockets can outlive a test in this way, each test uses address pairs of its
// own and compares socket counts with a baseline.
constexpr uint8_t kArea = 20;

// The value stays -1 if the query fails, which cannot pass for the 1 expected of a switched-on
// option.
int int_option(int fd, int option) {
    int v = -1;
    socklen_t len = sizeof(v);
    getsockopt(fd, SOL_SOCKET, option, &v, &len);
    return v;
}

// A 200 ms time-out is held as 0 s and 200000 us, so the sum is 200000; a socket with no time-out
// gives 0.
long recv_timeout_us(int fd) {
    timeval tv{};
    socklen_t len = sizeof(tv);
    getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    return tv.tv_sec * 1000000L + tv.tv_usec;
}

// The address is compared in network byte order, as the pair's host_n holds it, while the port is
// given in host order and needs ntohs.
bool is_bound_to(int fd, uint32_t addr, uint16_t port) {
    const sockaddr_in a = ft::bound_address(fd);
    return a.sin_addr.s_addr == addr && ntohs(a.sin_port) == port;
}

// Both ends use the same port number, and 16 is the size of a sockaddr_in.
void expect_addresses(const xports_st &x, const ecpri_test::LoopbackPair &pair, uint16_t port) {
    EXPECT_EQ(x.si_me.sin_family, AF_INET);
    EXPECT_EQ(x.si_me.sin_addr.s_addr, pair.host_n);
    EXPECT_EQ(ntohs(x.si_me.sin_port), port);
    EXPECT_EQ(x.si_other.sin_family, AF_INET);
    EXPECT_EQ(x.si_other.sin_addr.s_addr, pair.board_n);
    EXPECT_EQ(ntohs(x.si_other.sin_port), port);
    EXPECT_EQ(x.si_me_addr_size, 16u);
    EXPECT_EQ(x.si_other_addr_size, 16u);
}

TEST(TransportSetup, OneChannelOpensThreeSocketsBoundOnTheHostAddress) {
    const auto pair = ecpri_test::loopback_pair(kArea, 1);
    ft::DriverObject obj;
    obj.defaults_on(pair);
    const int sockets_before = ft::open_socket_count();
    ecpri_test::OutputCapture out;
    EXPECT_EQ(obj.open_transports(), 0);
    const std::string printed = out.take();
    // Five records are set up, but only three sockets appear, since each snk record takes the
    // descriptor of its src record.
    EXPECT_EQ(ft::open_socket_count(), sockets_before + 3);

    const struct {
        int k;
        uint16_t port;
    } streams[] = {{0, 6000}, {1, 6004}};
    for (const auto &s : streams) {
        SCOPED_TRACE(s.k);
        const xports_st &src = obj->src_xports[s.k];
        const xports_st &snk = obj->snk_xports[s.k];
        EXPECT_EQ(snk.sockfd, src.sockfd);
        EXPECT_TRUE(is_bound_to(src.sockfd, pair.host_n, s.port));
        expect_addresses(src, pair, s.port);
        expect_addresses(snk, pair, s.port);
        EXPECT_EQ(int_option(src.sockfd, SO_REUSEADDR), 1);
        EXPECT_EQ(int_option(src.sockfd, SO_REUSEPORT), 1);
        EXPECT_EQ(recv_timeout_us(src.sockfd), 200000);
        const std::string k = std::to_string(s.k);
        EXPECT_NE(printed.find("src_xports[" + k + "] socket created\n"), std::string::npos);
        EXPECT_NE(printed.find("src_xports[" + k + "] socket binded\n"), std::string::npos);
        // The expected text is built from what the socket reports, because the kernel may adjust
        // the size asked for.
        EXPECT_NE(printed.find("socket bufsizes so_sendbuf_size " +
                               std::to_string(int_option(src.sockfd, SO_SNDBUF)) + " \n"),
                  std::string::npos);
        EXPECT_NE(printed.find("socket bufsizes so_recvbuf_size " +
                               std::to_string(int_option(src.sockfd, SO_RCVBUF)) + " \n"),
                  std::string::npos);
        for (const xports_st *x : {&src, &snk}) {
            for (int j = 0; j < ECPRI_RECV_BATCH; ++j) {
                ASSERT_NE(x->buf_rds[j], nullptr);
                EXPECT_EQ(x->ecpri_pkt_recv_ptnr[j], &x->ecpri_pkt_recv[j]);
            }
        }
        // The two records share a socket but not their receive buffers.
        EXPECT_NE(src.buf_rds[0], snk.buf_rds[0]);
    }

    const xports_st &ctr = obj->ctr_xports;
    EXPECT_TRUE(is_bound_to(ctr.sockfd, pair.host_n, 1234));
    expect_addresses(ctr, pair, 1234);
    EXPECT_EQ(int_option(ctr.sockfd, SO_REUSEPORT), 1);
    EXPECT_EQ(recv_timeout_us(ctr.sockfd), 0);  // its reads wait with their own poll
    EXPECT_NE(printed.find("ctr_xports socket created\nctr_xports socket binded\n"),
              std::string::npos);
    EXPECT_NE(
        printed.find("socket bufsizes so_sendbuf_size " +
                     std::to_string(int_option(ctr.sockfd, SO_SNDBUF)) + ", so_recvbuf_size " +
                     std::to_string(int_option(ctr.sockfd, SO_RCVBUF)) + " \n"),
        std::string::npos);
    // One channel uses stream records 0 and 1 only, so the third of each kind must keep its
    // initial bytes.
    EXPECT_TRUE(ft::untouched(&obj->src_xports[2], sizeof(xports_st)));
    EXPECT_TRUE(ft::untouched(&obj->snk_xports[2], sizeof(xports_st)));
}

TEST(TransportSetup, TakenPortFailsItsBindAndTheRestGoesOn) {
    const auto pair = ecpri_test::loopback_pair(kArea, 2);
    // Port reuse works only if every socket on the address and port has asked for it, so this one
    // makes the driver's bind to 6000 fail even though the driver sets SO_REUSEPORT.
    ft::UdpPeer squatter(pair.host, 6000);  // bound without port reuse
    ft::DriverObject obj;
    obj.defaults_on(pair);
    ecpri_test::OutputCapture out;
    ecpri_test::OutputCapture err(2);
    obj.open_transports();
    const std::string printed = out.take();
    // The newline belongs to the message itself, so the colon and the error text land on the
    // following line.
    EXPECT_NE(err.take().find("src_xports cannot bind socket\n: Address already in use\n"),
              std::string::npos);
    EXPECT_NE(printed.find("src_xports[0] socket created\n"), std::string::npos);
    EXPECT_EQ(printed.find("src_xports[0] socket binded"), std::string::npos);
    EXPECT_NE(printed.find("src_xports[1] socket binded\n"), std::string::npos);
    EXPECT_NE(printed.find("ctr_xports socket binded\n"), std::string::npos);
    EXPECT_TRUE(is_bound_to(obj->src_xports[1].sockfd, pair.host_n, 6004));
    EXPECT_TRUE(is_bound_to(obj->ctr_xports.sockfd, pair.host_n, 1234));
    // The descriptor is handed to the snk record even though the bind failed.
    EXPECT_EQ(obj->snk_xports[0].sockfd, obj->src_xports[0].sockfd);
}

TEST(TransportSetup, NoDescriptorLeftReportsEveryStepAndGoesOn) {
    const auto pair = ecpri_test::loopback_pair(kArea, 3);
    ft::DriverObject obj;
    obj.defaults_on(pair);
    rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    // dup returns the lowest free number and the limit is one above the highest number allowed. If
    // probe is 7, descriptors 0 to 6 are all in use and a limit of 7 leaves none to give out.
    const int probe = dup(0);  // lowest free descriptor: allow none from here on
    close(probe);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(probe);
    // Both captures are set up before the limit drops; descriptors already open keep working under
    // a lower limit.
    ecpri_test::OutputCapture out;
    ecpri_test::OutputCapture err(2);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    EXPECT_EQ(obj.open_transports(), 0);
    // Restored before the output is examined, so that the rest of the test can open descriptors
    // again.
    setrlimit(RLIMIT_NOFILE, &saved);
    const std::string errors = err.take();
    EXPECT_EQ(ecpri_test::count_of(errors, "src_xports cannot create socket\n: "), 2);
    EXPECT_EQ(ecpri_test::count_of(errors, "ctr_xports cannot create socket\n: "), 1);
    // A failed socket call does not end the set-up: the later steps still run on the negative
    // descriptor and each reports its own error. Steps common to all three sockets appear three
    // times, those of the stream sockets twice.
    EXPECT_EQ(ecpri_test::count_of(errors, "setsockopt(SO_REUSEADDR) : "), 3);
    EXPECT_EQ(ecpri_test::count_of(errors, "setsockopt(SO_RCVBUF) : "), 2);
    EXPECT_EQ(ecpri_test::count_of(errors, "setsockopt failed: "), 2);
    EXPECT_EQ(ecpri_test::count_of(errors, "cannot bind socket\n: "), 3);
    EXPECT_EQ(out.take().find("socket created"), std::string::npos);
    for (int k = 0; k < 2; ++k) {
        EXPECT_LT(obj->src_xports[k].sockfd, 0);
        EXPECT_EQ(obj->snk_xports[k].sockfd, obj->src_xports[k].sockfd);
    }
    EXPECT_LT(obj->ctr_xports.sockfd, 0);
    obj.open_transports();  // with descriptors again the same object sets up normally
    EXPECT_TRUE(is_bound_to(obj->ctr_xports.sockfd, pair.host_n, 1234));
}

TEST(EtherboneSocket, SecondSetUpTakesUpTheSocketLeftOpen) {
    const auto pair = ecpri_test::loopback_pair(kArea, 4);
    ft::DriverObject obj;
    obj.defaults_on(pair);
    {
        ecpri_test::OutputCapture out;
        obj.open_transports();
    }
    const int first = obj->ctr_xports.sockfd;
    const int sockets = ft::open_socket_count();
    obj.close_stream_sockets();   // as the driver's stop does
    obj->ctr_xports.sockfd = -7;  // whatever the record holds, the library knows its socket
    ecpri_test::OutputCapture out;
    obj.open_transports();
    const std::string printed = out.take();
    EXPECT_EQ(obj->ctr_xports.sockfd, first);
    // The stop closed two stream sockets and the set-up opened two, so an equal count means that
    // no second Etherbone socket was made.
    EXPECT_EQ(ft::open_socket_count(), sockets);
    EXPECT_NE(printed.find("ctr_xports socket reused\n"), std::string::npos);
    EXPECT_EQ(printed.find("ctr_xports socket created"), std::string::npos);
    EXPECT_TRUE(is_bound_to(first, pair.host_n, 1234));
}

TEST(EtherboneSocket, ClosedOrMovedSocketIsReplacedWithoutLeavingTwo) {
    struct Case {
        const char *name;
        bool close_it;
        bool move_host;
    };
    const Case cases[] = {
        {"closed by its user", true, false},
        {"host address changed", false, true},
    };
    // Each case uses up two pairs, 5 and 6 and then 7 and 8, so no case can meet an Etherbone
    // socket left open by the one before.
    uint8_t index = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto pair = ecpri_test::loopback_pair(kArea, index++);
        const auto moved = ecpri_test::loopback_pair(kArea, index++);
        ft::DriverObject obj;
        obj.defaults_on(pair);
        ecpri_test::OutputCapture out;
        obj.open_transports();
        const int first = obj->ctr_xports.sockfd;
        const int sockets = ft::open_socket_count();
        obj.close_stream_sockets();
        if (c.close_it) {
            close(first);
        }
        if (c.move_host) {
            // Only the Etherbone record moves; the stream sockets are set up on the old host
            // address again.
            obj->ctr_xports.me_ipaddr = moved.host_n;
        }
        obj.open_transports();
        const std::string printed = out.take();
        // Both set-ups print into the same capture, so two lines mean that the second one created
        // a new socket; a reused one would leave the count at 1.
        EXPECT_EQ(ecpri_test::count_of(printed, "ctr_xports socket created\n"), 2);
        // When the host address moved, the test closed nothing itself, so an equal count shows
        // that the set-up closed the old socket.
        EXPECT_EQ(ft::open_socket_count(), sockets);
        EXPECT_TRUE(
            is_bound_to(obj->ctr_xports.sockfd, c.move_host ? moved.host_n : pair.host_n, 1234));
        // The old number may already belong to a new socket, so its address is checked, not
        // whether it is open. After a plain close, the replacement may rightly hold that number on
        // the same address, so this check counts only for the move.
        EXPECT_FALSE(is_bound_to(first, pair.host_n, 1234) && c.move_host);
    }
}

// Two sockets bound to one host port would each get only part of the board's replies, so a
// second object on the same host address takes up the first one's socket.
TEST(EtherboneSocket, DriverObjectsOnOneHostAddressShareOneSocket) {
    struct Case {
        const char *name;
        bool same_host;
    };
    const Case cases[] = {{"same host address", true}, {"other host address", false}};
    constexpr uint8_t kSharingArea = 83;
    uint8_t index = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto pair = ecpri_test::loopback_pair(kSharingArea, index++);
        const auto other = c.same_host ? pair : ecpri_test::loopback_pair(kSharingArea, index++);
        ft::DriverObject a;
        ft::DriverObject b;
        a.defaults_on(pair);
        b.defaults_on(other);
        ecpri_test::OutputCapture out;
        a.open_transports();
        const int sockets = ft::open_socket_count();
        // On the same host address, b's stream sockets bind to ports that a still holds, which
        // works because both sides set SO_REUSEPORT.
        b.open_transports();
        // With b's stream sockets gone, the only difference left in the count is b's Etherbone
        // socket: 0 more if shared, 1 more if not.
        b.close_stream_sockets();
        EXPECT_EQ(a->ctr_xports.sockfd == b->ctr_xports.sockfd, c.same_host);
        EXPECT_EQ(ft::open_socket_count(), sockets + (c.same_host ? 0 : 1));
        EXPECT_TRUE(is_bound_to(a->ctr_xports.sockfd, pair.host_n, 1234));
        EXPECT_TRUE(is_bound_to(b->ctr_xports.sockfd, other.host_n, 1234));
    }
}

// The stream sockets ask for 750,000-byte buffers each way; the Etherbone socket keeps the
// system's defaults. What the kernel reports is compared with sockets of this test that ask
// for the same.
TEST(StreamSocket, AsksForItsBufferSizesAndTheEtherboneSocketForNone) {
    // Index 5 stays clear of pairs 1 to 3, which the sharing test uses in the same area.
    const auto pair = ecpri_test::loopback_pair(83, 5);
    ft::DriverObject obj;
    obj.defaults_on(pair);
    ecpri_test::OutputCapture out;
    obj.open_transports();
    auto option = [](int fd, int name) {
        int v = 0;
        socklen_t len = sizeof(v);
        getsockopt(fd, SOL_SOCKET, name, &v, &len);
        return v;
    };
    // Linux caps a requested size at a system limit and reports double the result: with a limit of
    // 212992 it gives 425984, not 750000. Sockets that made the same request, or none, therefore
    // serve as the yardstick instead of fixed numbers.
    const int asked = socket(AF_INET, SOCK_DGRAM, 0);
    const int plain = socket(AF_INET, SOCK_DGRAM, 0);
    const int size = 750000;
    setsockopt(asked, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(asked, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    for (const int name : {SO_SNDBUF, SO_RCVBUF}) {
        SCOPED_TRACE(name == SO_SNDBUF ? "send buffer" : "receive buffer");
        EXPECT_EQ(option(obj->src_xports[0].sockfd, name), option(asked, name));
        EXPECT_EQ(option(obj->src_xports[1].sockfd, name), option(asked, name));
        EXPECT_EQ(option(obj->ctr_xports.sockfd, name), option(plain, name));
    }
    close(asked);
    close(plain);
}

}  // namespace
