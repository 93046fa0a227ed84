// Stand-in for the board's rrupcie kernel driver. Linked into a test program (or preloaded
// into a whole program), it answers open, ioctl, mmap, read, write, poll and close on the
// device path and passes every other path and descriptor through to the C library.
//
// The board behind the device has a DMA engine (reader: host to board, writer: board to host,
// 256-buffer rings of 8,192 bytes in a memory file, so mapped rings are real shared memory,
// with a reader-to-writer loopback), a register file, an SPI flash chip on the flash shift
// request and a reconfiguration port. Fault switches make requests fail, hold the flash busy,
// make a page fail verification or drop looped buffers.
//
// All calls are thread-safe. reset() gives a fresh board with the default settings.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace rrupcie_stub {

constexpr const char *kDefaultDevicePath = "/dev/rrupcie0";
constexpr uint32_t kBufferSize = 8192;
constexpr uint32_t kRingBuffers = 256;
constexpr uint64_t kRingBytes = uint64_t{kBufferSize} * kRingBuffers;
constexpr uint32_t kDefaultJedecId = 0x20BA18;
constexpr uint32_t kFlashSize = 16u << 20;
constexpr uint32_t kChipSelectRegister = 0x2000;

// How the flash chip select is driven: by software through register 0x2000 (a transaction
// spans every shift between writing 0 and writing 1; the register reads back what was
// written), or by the hardware around each shift (the register is not wired and reads 0).
enum class ChipSelect { kSoftware, kPerShift };

void reset();
void set_device_path(const std::string &path);
std::string device_path();
void set_chip_select(ChipSelect mode);
// Offset of the board-to-host ring in the device's memory (the host-to-board ring is at 0).
void set_rx_ring_offset(uint64_t offset);

// ---- Fault switches ----
// The (after + 1)-th request with this code fails with err.
void fail_request(unsigned long request, int after = 0, int err = EIO);
void fail_open(int err);
// The (after + 1)-th mapping of the device fails with ENOMEM.
void fail_mmap(int after = 0);
// Every read and write of library buffers fails with err (0: none fails).
void fail_transfers(int err);
// Status byte the driver reports for a granted claim (0: every claim is refused).
void set_claim_status(uint8_t status);
// After each erase or program the flash reports busy for this many status reads.
void hold_flash_busy(int polls);
// Page programs that touch the 256-byte page at addr leave it unwritten, this many times.
void fail_page_programs(uint32_t addr, int times);
// The looped buffers with these numbers (0 = the first buffer looped back) are lost.
void drop_looped_buffers(uint64_t first, uint64_t count = 1);

// ---- DMA engine ----
struct Direction {
    bool enabled = false;
    uint8_t loop_progn = 0;
    int64_t hw_count = 0;
    int64_t sw_count = 0;
};
struct DmaState {
    Direction reader;  // host to board
    Direction writer;  // board to host
    int64_t writer_drop_count = 0;
    bool loopback = false;
    uint64_t looped = 0;   // buffers looped from reader to writer
    uint64_t dropped = 0;  // looped buffers lost by the fault switch
    uint8_t read_channel = 0;
    uint8_t write_channel = 0;
};
DmaState dma_state();
void set_reader_counts(int64_t hw, int64_t sw);
void set_writer_counts(int64_t hw, int64_t sw);
// The board writes one buffer (data zero-padded to 8,192 bytes) into the board-to-host ring;
// false when the writer is off or its ring is full.
bool board_send(const std::vector<uint8_t> &data);
// Buffers the board took from the host-to-board ring while the loopback was off.
std::vector<std::vector<uint8_t>> board_received();
// The link's packet counters reported by the info request.
void set_packet_counters(const uint64_t (&counters)[6]);

// ---- Files and mappings ----
int open_files();
// Directions claimed: by any file of the device.
bool reader_claimed();
bool writer_claimed();
// Claims that ended because their file was closed rather than by a release request.
int claims_dropped_by_close();
int live_mappings();
// munmap calls on a device mapping whose length differs from the mapped length.
int unmap_length_mismatches();
uint64_t request_count(unsigned long request);

// ---- Register file, flash and reconfiguration port ----
uint32_t register_value(uint32_t addr);
void set_register(uint32_t addr, uint32_t val);

struct BusEvent {
    enum Kind { kRegisterRead, kRegisterWrite, kShift } kind;
    uint32_t addr_or_len;  // register address, or shift length in bits
    uint64_t value;        // register value, or transmit word
};
std::vector<BusEvent> bus_log();
void clear_bus_log();

std::vector<uint8_t> flash_contents(uint32_t addr, uint32_t len);
void flash_fill(uint32_t addr, const std::vector<uint8_t> &data);
std::vector<uint32_t> flash_erased_sectors();
int flash_page_programs();  // program transactions that took effect
int flash_status_reads();
bool flash_write_enabled();

struct IcapWrite {
    uint8_t addr;
    uint32_t data;
};
std::vector<IcapWrite> icap_writes();
int reload_count();

}  // namespace rrupcie_stub
