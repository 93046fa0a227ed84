// A failed kernel driver request ends the process with a failure status after one line that
// names the source file and line of the request and the errno text. Run in child processes.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "rrupcie_check.h"
#include "rrupcie_dma.h"
#include "rrupcie_flash.h"
#include "stub_fixture.h"

namespace pcie_test {
namespace {

using pcie_test::PrintTo;

TEST(CheckIoctl, ZeroPasses) {
    errno = EIO;
    _check_ioctl(0, "unit.cpp", 12);
    SUCCEED();
}

TEST(CheckIoctlDeathTest, NonZeroEndsTheProcess) {
    EXPECT_EXIT(
        {
            errno = ENOTTY;
            _check_ioctl(-1, "rrupcie_unit.cpp", 321);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE),
        "^Failed ioctl at rrupcie_unit.cpp:321: Inappropriate ioctl for device\n$");
    EXPECT_EXIT(
        {
            errno = EBUSY;
            _check_ioctl(1, "x.cpp", 1);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE),
        "^Failed ioctl at x.cpp:1: Device or resource busy\n$");
}

struct FailingCall {
    const char *name;
    unsigned long request;
    void (*call)(int fd);
    const char *file;
};

class FailedRequestDeathTest : public StubTest,
                               public ::testing::WithParamInterface<FailingCall> {};

TEST_P(FailedRequestDeathTest, EndsTheProcessThroughTheCheck) {
    const FailingCall &c = GetParam();
    const int fd = open_device();
    rrupcie_stub::fail_request(c.request, 0, EIO);
    const std::string line =
        std::string("^Failed ioctl at ") + c.file + ":[0-9]+: Input/output error\n$";
    EXPECT_EXIT(c.call(fd), ::testing::ExitedWithCode(EXIT_FAILURE), line);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailedRequestDeathTest,
    ::testing::Values(
        FailingCall{"Loopback", RRUPCIE_IOCTL_DMA, [](int fd) { rrupcie_dma_set_loopback(fd, 1); },
                    "dma_requests.cpp"},
        FailingCall{"Claim", RRUPCIE_IOCTL_LOCK, [](int fd) { rrupcie_request_dma(fd, 1, 1); },
                    "dma_requests.cpp"},
        FailingCall{"Counters", RRUPCIE_IOCTL_DMA_INFO,
                    [](int fd) {
                        uint64_t v[6];
                        rrupcie_dma_get_info(fd, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
                    },
                    "dma_requests.cpp"},
        FailingCall{"RegisterRead", RRUPCIE_IOCTL_REG, [](int fd) { rrupcie_readl(fd, 4); },
                    "register_access.cpp"},
        FailingCall{"FlashShift", RRUPCIE_IOCTL_FLASH,
                    [](int fd) { rrupcie_flash_read(fd, 0x100); }, "flash_spi.cpp"},
        FailingCall{"Reload", RRUPCIE_IOCTL_ICAP, [](int fd) { rrupcie_reload(fd); },
                    "register_access.cpp"}),
    [](const auto &info) { return std::string(info.param.name); });

// A request that fails in the middle of opening or of a service step ends the process too.
TEST_F(StubTest, FailedGeometryRequestDuringOpeningEndsTheProcess) {
    rrupcie_stub::fail_request(RRUPCIE_IOCTL_MMAP_DMA_INFO);
    rrupcie_dma_ctrl dma = dma_record(true, true);
    EXPECT_EXIT(rrupcie_dma_init(&dma, rrupcie_stub::device_path().c_str(), 1),
                ::testing::ExitedWithCode(EXIT_FAILURE),
                "^Failed ioctl at dma_open_close.cpp:[0-9]+: Input/output error\n$");
}

TEST_F(StubTest, FailedSoftwareCountUpdateEndsTheProcess) {
    rrupcie_dma_ctrl dma = dma_record(false, true);
    ASSERT_EQ(rrupcie_dma_init(&dma, rrupcie_stub::device_path().c_str(), 1), 0);
    rrupcie_stub::set_writer_counts(3, 0);
    rrupcie_stub::fail_request(RRUPCIE_IOCTL_MMAP_DMA_WRITER_UPDATE, 0, EINVAL);
    EXPECT_EXIT(rrupcie_dma_process(&dma), ::testing::ExitedWithCode(EXIT_FAILURE),
                "^Failed ioctl at dma_service.cpp:[0-9]+: Invalid argument\n$");
    rrupcie_stub::fail_request(0);
    rrupcie_dma_cleanup(&dma);
}

struct TransferCase {
    const char *name;
    bool reader;
    const char *line;
};

class FailedTransferDeathTest : public StubTest,
                                public ::testing::WithParamInterface<TransferCase> {};

// With library buffers a failed read or write in a service step ends the process after its
// perror line.
TEST_P(FailedTransferDeathTest, EndsTheProcessAfterItsLine) {
    const TransferCase &c = GetParam();
    rrupcie_dma_ctrl dma = dma_record(c.reader, !c.reader);
    ASSERT_EQ(rrupcie_dma_init(&dma, rrupcie_stub::device_path().c_str(), 0), 0);
    if (!c.reader) {
        rrupcie_dma_writer(&dma, 1);
        ASSERT_TRUE(rrupcie_stub::board_send({1, 2, 3}));
    }
    rrupcie_stub::fail_transfers(EIO);
    EXPECT_EXIT(rrupcie_dma_process(&dma), ::testing::ExitedWithCode(EXIT_FAILURE), c.line);
    rrupcie_stub::fail_transfers(0);
    rrupcie_dma_cleanup(&dma);
}

INSTANTIATE_TEST_SUITE_P(
    Directions, FailedTransferDeathTest,
    ::testing::Values(TransferCase{"Read", false, "^read: Input/output error\n$"},
                      TransferCase{"Write", true, "^write: Input/output error\n$"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pcie_test
