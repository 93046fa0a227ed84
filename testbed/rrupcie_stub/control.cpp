// Settings, fault switches and observations of the stand-in, for tests and tools.
#include <algorithm>

#include "board.h"
#include "stub_hooks.h"

namespace rrupcie_stub {

namespace {

// Runs f on the board under its lock; a change wakes device polls.
template <typename F>
auto with_board(F f) {
    // The result is built before the locals are destroyed, in reverse order: waiters are notified
    // while the lock is still held, then it is released. The plain auto return type drops
    // references, so getters hand out copies made under the lock.
    auto lock = board_lock();
    struct Notify {
        ~Notify() { board_changed().notify_all(); }
    } notify;
    return f(board());
}

}  // namespace

// Takes the lock itself because with_board would pass on a reference to the very board being
// replaced.
void reset() {
    auto lock = board_lock();
    replace_board(Settings{});
    board_changed().notify_all();
}

void set_device_path(const std::string &path) {
    with_board([&](Board &b) {
        b.settings.path = path;
        // The open hooks compare paths against their own copy, so it changes together with the
        // setting under one lock.
        rrupcie_hooks_set_device_path(path.c_str());
    });
}

std::string device_path() {
    return with_board([](Board &b) { return b.settings.path; });
}

void set_chip_select(ChipSelect mode) {
    with_board([&](Board &b) { b.settings.chip_select = mode; });
}

void set_rx_ring_offset(uint64_t offset) {
    auto lock = board_lock();
    // Copied out first, since the board holding them is about to be replaced. The path and chip
    // select mode carry over; fault switches, counts and logs start afresh.
    Settings s = board().settings;
    s.rx_offset = std::max(offset, kRingBytes);
    replace_board(s);
}

void fail_request(unsigned long request, int after, int err) {
    with_board([&](Board &b) { b.request_fault = {request, after, err}; });
}

void fail_open(int err) {
    with_board([&](Board &b) { b.open_error = err; });
}

void fail_mmap(int after) {
    with_board([&](Board &b) { b.mmap_fail_after = after; });
}

void fail_transfers(int err) {
    with_board([&](Board &b) { b.transfer_error = err; });
}

void set_claim_status(uint8_t status) {
    with_board([&](Board &b) { b.claim_status = status; });
}

void hold_flash_busy(int polls) {
    with_board([&](Board &b) { b.flash.set_busy_polls(polls); });
}

void fail_page_programs(uint32_t addr, int times) {
    // The fault covers the whole 256-byte page around addr: 0x1234 selects page 0x12, whose next
    // `times` programs leave the memory unchanged.
    with_board([&](Board &b) { b.flash.fail_page_programs(addr, times); });
}

void drop_looped_buffers(uint64_t first, uint64_t count) {
    // Numbers count from 0 in the order the loopback takes buffers: first 3 with count 2 drops
    // buffers 3 and 4. A later call replaces the range, and count 0 ends it.
    with_board([&](Board &b) { b.engine.drop_looped(first, count); });
}

DmaState dma_state() {
    return with_board([](Board &b) { return b.engine.state(); });
}

void set_reader_counts(int64_t hw, int64_t sw) {
    with_board([&](Board &b) {
        // Only the counts change here; the engine does not run. With hw 0 and sw 300, the next run
        // of an enabled reader takes 256 buffers and leaves 44.
        b.engine.state().reader.hw_count = hw;
        b.engine.state().reader.sw_count = sw;
    });
}

void set_writer_counts(int64_t hw, int64_t sw) {
    with_board([&](Board &b) {
        // The host can read hw minus sw buffers, so 10 and 4 leave 6 ready; a difference of 256 or
        // more makes the writer full.
        b.engine.state().writer.hw_count = hw;
        b.engine.state().writer.sw_count = sw;
    });
}

bool board_send(const std::vector<uint8_t> &data) {
    // False means the writer is stopped or its ring is full. One call fills one buffer: longer
    // data is cut and shorter data is padded with zeros.
    return with_board([&](Board &b) { return b.engine.board_sends(data.data(), data.size()); });
}

std::vector<std::vector<uint8_t>> board_received() {
    return with_board([](Board &b) { return b.engine.taken(); });
}

void set_packet_counters(const uint64_t (&counters)[6]) {
    with_board([&](Board &b) { std::copy(counters, counters + 6, b.packet_counters); });
}

int open_files() {
    return with_board([](Board &b) { return static_cast<int>(b.files()); });
}

bool reader_claimed() {
    // No owner is -1, because 0 is a valid descriptor.
    return with_board([](Board &b) { return b.reader_owner >= 0; });
}

bool writer_claimed() {
    return with_board([](Board &b) { return b.writer_owner >= 0; });
}

int claims_dropped_by_close() {
    return with_board([](Board &b) { return b.claims_dropped_by_close; });
}

int live_mappings() {
    return with_board([](Board &b) { return static_cast<int>(b.mappings.size()); });
}

int unmap_length_mismatches() {
    return with_board([](Board &b) { return b.unmap_mismatches; });
}

uint64_t request_count(unsigned long request) {
    return with_board([&](Board &b) {
        // Looked up with find so that asking about a request never seen adds no entry to the
        // counts.
        const auto it = b.request_counts.find(request);
        return it == b.request_counts.end() ? uint64_t{0} : it->second;
    });
}

uint32_t register_value(uint32_t addr) {
    // A register that was never set reads as 0, and reading it creates its entry.
    return with_board([&](Board &b) { return b.registers[addr]; });
}

void set_register(uint32_t addr, uint32_t val) {
    with_board([&](Board &b) { b.registers[addr] = val; });
}

std::vector<BusEvent> bus_log() {
    return with_board([](Board &b) { return b.bus; });
}

void clear_bus_log() {
    with_board([](Board &b) { b.bus.clear(); });
}

std::vector<uint8_t> flash_contents(uint32_t addr, uint32_t len) {
    return with_board([&](Board &b) { return b.flash.contents(addr, len); });
}

void flash_fill(uint32_t addr, const std::vector<uint8_t> &data) {
    // Bypasses the command rules: bits can go from 0 to 1, no write enable is needed, and the
    // program count stays put.
    with_board([&](Board &b) { b.flash.fill(addr, data); });
}

std::vector<uint32_t> flash_erased_sectors() {
    return with_board([](Board &b) { return b.flash.erased_sectors(); });
}

int flash_page_programs() {
    return with_board([](Board &b) { return b.flash.page_programs(); });
}

int flash_status_reads() {
    // Counts status commands when the chip is released, so one long transaction that reads many
    // status bytes adds one.
    return with_board([](Board &b) { return b.flash.status_reads(); });
}

bool flash_write_enabled() {
    return with_board([](Board &b) { return b.flash.write_enabled(); });
}

std::vector<IcapWrite> icap_writes() {
    return with_board([](Board &b) { return b.icap; });
}

int reload_count() {
    return with_board([](Board &b) { return b.reloads; });
}

}  // namespace rrupcie_stub

// For programs that have the stand-in preloaded: buffers looped back so far.
extern "C" __attribute__((visibility("default"))) unsigned long long rrupcie_stub_looped_buffers(
    void) {
    // The number includes buffers that were then dropped, since it is raised before the drop
    // checks.
    return rrupcie_stub::dma_state().looped;
}
