// Fixture of the PCIe tests: a fresh stand-in board per test, and at the end no device file
// left open, no device mapping left and no unmap of a wrong length.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "rrupcie_dma.h"
#include "rrupcie_stub.h"

namespace pcie_test {

class StubTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A raw descriptor of the device, closed at the end of the test.
    int open_device();

  private:
    std::vector<int> fds_;
};

// A zeroed DMA record with the switches set.
rrupcie_dma_ctrl dma_record(bool reader, bool writer, bool loopback = false);

// The buffer's number, written into its first bytes.
void stamp(uint8_t *buf, uint32_t n);
uint32_t stamp_of(const uint8_t *buf);

// Table cases print as their name in test listings.
template <typename Case>
requires requires(const Case &c) {
    c.name;
}
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

}  // namespace pcie_test

namespace rrupcie_stub {
inline void PrintTo(ChipSelect cs, std::ostream *os) {
    *os << (cs == ChipSelect::kSoftware ? "software chip select" : "chip select per shift");
}
}  // namespace rrupcie_stub
