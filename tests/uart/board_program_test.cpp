// The rru_boardsim program with its UART far side on a pseudo-terminal and its flash preloaded
// from an image file, reached by the tunnel and the flash calls; and its command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "child_process.h"
#include "ecuart.h"
#include "etherbone_flash.h"
#include "etherbone_link.h"
#include "eventually.h"
#include "loopback.h"
#include "program_options.h"
#include "stdout_capture.h"

namespace {

constexpr uint8_t kArea = 135;

TEST(BoardProgramUartFlash, OptionsReachTheSettings) {
    const auto o =
        boardsim::parse_options({"--uart-pty", "/tmp/x/tty", "--uart-fifo", "128", "--uart-instant",
                                 "--flash-image", "/tmp/x/img", "--flash-auto-cs"});
    EXPECT_TRUE(o.uart);
    EXPECT_EQ(o.uart_pty, "/tmp/x/tty");
    // The one --uart-fifo value sets both depths.
    EXPECT_EQ(o.uart_config.rx_depth, 128u);
    EXPECT_EQ(o.uart_config.tx_depth, 128u);
    EXPECT_TRUE(o.uart_config.instant);
    EXPECT_TRUE(o.flash);
    EXPECT_EQ(o.flash_image, "/tmp/x/img");
    EXPECT_FALSE(o.flash_config.software_chip_select);
    const auto plain = boardsim::parse_options({});
    EXPECT_FALSE(plain.uart);
    EXPECT_FALSE(plain.flash);
    // Not a number, zero, and 65,537 (one more than 2^16): each must be refused by an exception.
    for (const char *depth : {"x", "0", "65537"}) {
        EXPECT_THROW(boardsim::parse_options({"--uart-fifo", depth}), std::invalid_argument)
            << depth;
    }
}

// Runs the real program as a child and checks both directions of set-up: bytes written to the
// pseudo-terminal come out of the tunnel read, and the image file shows up in the flash.
TEST(BoardProgramUartFlash, PseudoTerminalAndFlashImageServeTheHost) {
    char tmpl[] = "/tmp/rru_boardsim_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string tty = dir + "/ttyRRU";
    const std::string image = dir + "/image.bin";
    {
        std::ofstream out(image, std::ios::binary);
        for (int i = 0; i < 1000; ++i) {
            // The pattern holds 0 to 250, never 0xFF, so the 0xFF read at offset 1000 below can
            // only come from beyond the image. Offset 999 holds 999 - 3 * 251 = 246.
            out.put(static_cast<char>(i % 251));
        }
    }
    const auto pair = ecpri_test::loopback_pair_for_test(kArea);
    const pid_t pid = ecpri_test::spawn_program(
        RRU_BOARDSIM_PATH, {"--host", pair.host, "--board", pair.board, "--uart-pty", tty,
                            "--flash-image", image, "--run-time", "30"});
    ASSERT_GT(pid, 0);
    ecpri_test::EtherboneLink link(pair, ECPRI_DRIVER_SIGNATURE);
    // The child creates the terminal link in its own time, so opening it without this wait would
    // be a race.
    ASSERT_TRUE(ecpri_test::eventually([&] { return access(tty.c_str(), F_OK) == 0; }));
    {
        ecpri_test::OutputCapture quiet;
        // Init is retried until the board in the child answers; the capture keeps the messages of
        // failed attempts out of the test's output.
        ASSERT_TRUE(ecpri_test::eventually([&] {
            return ecuart_init(link.get(), {0, 9600}) == 0;
        }));
    }
    const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // Sent only after init has succeeded, since its drain would throw these bytes away. The length
    // is given explicitly because the fourth byte is zero.
    ASSERT_EQ(write(fd, "\x01\x03\x02\x00\x2A", 5), 5);
    uint8_t buf[5] = {};
    EXPECT_EQ(ecuart_read(link.get(), buf, 5, 1000), 5);
    EXPECT_EQ(buf[4], 0x2A);
    close(fd);

    EXPECT_EQ(etherbone_flash_read(link.x(), 0), 0);
    EXPECT_EQ(etherbone_flash_read(link.x(), 999), 999 % 251);
    EXPECT_EQ(etherbone_flash_read(link.x(), 1000), 0xFF);

    kill(pid, SIGTERM);
    // 0 means that the program handled SIGTERM and exited normally; had the signal ended it, this
    // would be 143.
    EXPECT_EQ(ecpri_test::wait_exit(pid), 0);
    EXPECT_NE(access(tty.c_str(), F_OK), 0) << "the link goes with the program";
    // The image goes first because rmdir removes only an empty directory.
    unlink(image.c_str());
    rmdir(dir.c_str());
}

}  // namespace
