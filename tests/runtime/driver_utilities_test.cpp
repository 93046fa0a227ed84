// The driver library's small utilities: the time print and the wait for a readable socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "ecpri_driver.h"
#include "loopback.h"
#include "stdout_capture.h"

namespace {

TEST(DriverUtilities, TimePrintsLocalTimeWithThreeDigitMilliseconds) {
    ecpri_test::OutputCapture out;
    timee();
    const std::string printed = out.take();
    // The whole text has to match, including the space before the newline; 7 ms must appear as
    // 007.
    EXPECT_TRUE(std::regex_match(
        printed, std::regex("current time: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} \n")))
        << printed;
}

TEST(DriverUtilities, WaitForReceiveReadiness) {
    const auto pair = ecpri_test::loopback_pair(46, 1);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = pair.host_n;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof(me)), 0);
    socklen_t len = sizeof(me);
    // The port was left at zero, so bind() picked a free one; reading it back lets the socket send
    // to itself below.
    getsockname(fd, reinterpret_cast<sockaddr *>(&me), &len);

    EXPECT_FALSE(wait_for_recv_ready(fd, 20));  // nothing arrives
    const char byte = 1;
    sendto(fd, &byte, 1, 0, reinterpret_cast<sockaddr *>(&me), sizeof(me));
    EXPECT_TRUE(wait_for_recv_ready(fd, 1000));
    close(fd);
    // Checked straight after the close, before the number can be reused here. The byte sent above
    // was never read, yet the answer must be false.
    EXPECT_FALSE(wait_for_recv_ready(fd, 20));  // no longer open
}

}  // namespace
