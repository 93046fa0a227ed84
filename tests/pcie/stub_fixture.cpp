#include "stub_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace pcie_test {

void StubTest::SetUp() {
    rrupcie_stub::reset();
}

void StubTest::TearDown() {
    // Closing has to come before the checks, or the fixture's own descriptors would count as left
    // open.
    for (int fd : fds_) {
        close(fd);
    }
    EXPECT_EQ(rrupcie_stub::open_files(), 0);
    EXPECT_EQ(rrupcie_stub::live_mappings(), 0);
    EXPECT_EQ(rrupcie_stub::unmap_length_mismatches(), 0);
}

int StubTest::open_device() {
    const int fd = open(rrupcie_stub::device_path().c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
}

rrupcie_dma_ctrl dma_record(bool reader, bool writer, bool loopback) {
    rrupcie_dma_ctrl dma;
    std::memset(&dma, 0, sizeof(dma));
    dma.use_reader = reader;
    dma.use_writer = writer;
    dma.loopback = loopback;
    return dma;
}

void stamp(uint8_t *buf, uint32_t n) {
    // memcpy places no alignment demand on the buffer; stamp_of reads the number back in the same
    // byte order.
    std::memcpy(buf, &n, sizeof(n));
}

uint32_t stamp_of(const uint8_t *buf) {
    uint32_t n;
    std::memcpy(&n, buf, sizeof(n));
    return n;
}

}  // namespace pcie_test
