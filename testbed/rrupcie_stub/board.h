// The board behind the stand-in device: its memory file with the two DMA rings, the DMA
// engine, the register file, the flash chip, the reconfiguration port, the open files with
// their claims, the device mappings and the fault switches. One board per process, guarded by
// one mutex (board_lock()).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dma_engine.h"
#include "flash_chip.h"
#include "rrupcie_stub.h"

namespace rrupcie_stub {

struct Settings {
    std::string path = kDefaultDevicePath;
    ChipSelect chip_select = ChipSelect::kSoftware;
    uint64_t rx_offset = kRingBytes;
};

class Board {
  public:
    explicit Board(const Settings &settings);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Device calls; each returns its result or -errno.
    int open_file(int flags);
    void close_file(int fd);
    bool is_file(int fd) const { return files_.count(fd) != 0; }
    int request(int fd, unsigned long code, void *arg);
    void *map(void *addr, size_t len, int prot, int flags, int fd, off_t offset, int *err);
    void unmapping(void *addr, size_t len);
    ssize_t read_buffers(int fd, void *buf, size_t len);
    ssize_t write_buffers(int fd, const void *buf, size_t len);
    short ready_events(int fd, short requested);

    Settings settings;
    DmaEngine engine;
    FlashChip flash;

    // Fault switches.
    struct RequestFault {
        unsigned long code = 0;
        int after = 0;
        int err = 0;
    } request_fault;
    int open_error = 0;
    int mmap_fail_after = -1;
    int transfer_error = 0;
    uint8_t claim_status = 1;

    // Observations.
    std::map<uint32_t, uint32_t> registers;
    std::vector<BusEvent> bus;
    std::vector<IcapWrite> icap;
    int reloads = 0;
    std::map<unsigned long, uint64_t> request_counts;
    std::map<uintptr_t, size_t> mappings;
    int unmap_mismatches = 0;
    uint64_t packet_counters[6] = {};
    int reader_owner = -1;
    int writer_owner = -1;
    int claims_dropped_by_close = 0;
    size_t files() const { return files_.size(); }

  private:
    struct Memory {
        int fd = -1;
        uint8_t *base = nullptr;
        size_t size = 0;
    };
    static Memory make_memory(uint64_t rx_offset);

    bool request_fails(unsigned long code, int *err);
    int claim(int fd, void *arg);
    int register_access(void *arg);
    int flash_shift(void *arg);
    int icap_write(void *arg);
    int writer_request(int fd, void *arg);
    int reader_request(int fd, void *arg);
    int dma_request(int fd, unsigned long code, void *arg);
    void chip_select_write(uint32_t val);
    void reset_registers();

    Memory memory_;
    std::set<int> files_;
    int mmaps_seen_ = 0;
};

// The process's board, its lock and the condition that wakes device polls after a change.
std::unique_lock<std::mutex> board_lock();
Board &board();
std::condition_variable &board_changed();
// Replaces the board by a fresh one with these settings.
void replace_board(const Settings &settings);

}  // namespace rrupcie_stub
