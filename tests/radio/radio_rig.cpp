/*
 * Starts a driver against a simulated board, waits until the driver's workers answer, and turns
 * the board's access log into lists of writes that tests compare with an expected sequence. The
 * constructor clears the log last, so a test sees what was logged since then or since its own
 * clear(). Workers run beside the test, so acknowledgements are polled up to a time limit and
 * counters are loaded atomically.
 */
#include "radio_rig.h"

#include <chrono>
#include <iomanip>
#include <ostream>
#include <thread>

#include "loopback.h"

namespace radio_test {

std::string Printed::take() {
    std::string kept;
    const std::string text = out_.take();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The end includes the newline, so kept lines join up unchanged; a last line without one
        // runs to the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(pos, end - pos);
        if (line.find("ts_nsec[") == std::string::npos) {
            kept += line;
        }
        pos = end;
    }
    return kept;
}

std::ostream &operator<<(std::ostream &os, const Write &w) {
    return os << std::hex << "{0x" << w.addr << " = 0x" << w.value << "}" << std::dec;
}

RadioRig::RadioRig(uint8_t area, st::RigOptions options, boardsim::RadioCoresSettings settings) {
    // The workers print their queues as they start; the tests read what the calls print.
    OutputCapture start;
    rig_ = std::make_unique<st::Rig>(ecpri_test::loopback_pair_for_test(area), std::move(options));
    cores_ = std::make_unique<boardsim::RadioCores>(rig_->board(), settings);
    std::string printed;
    eventually(
        [&] {
            // Output is gathered over the polls, because the queue name may arrive split between
            // two of them. If it never comes, the wait just ends after two seconds.
            printed += start.take();
            return printed.find("pktchn_rtcack_queue") != std::string::npos;
        },
        std::chrono::seconds(2));
    // A first access answered: the workers run (a slow start would fail the test's first).
    eventually(
        [&] {
            uint32_t v = 0;
            return ecradio_read_radio(ch(0), 0, &v, 0) == 0;
        },
        std::chrono::seconds(5));
    // Drops what the probing reads printed, and clear() drops their log entries.
    start.take();
    clear();
}

RadioRig::~RadioRig() {
    // The core model was built on the board inside rig_, so it has to go first.
    cores_.reset();
    rig_.reset();
}

std::vector<Write> RadioRig::writes(unsigned core) {
    // A request that the master gave up on (a busy machine) still reaches the board, later:
    // the log is read once it has stopped growing.
    std::vector<Write> out;
    // No log has this size, so the loop makes at least two passes; an empty log is returned on the
    // second.
    size_t seen = SIZE_MAX;
    // At most 50 rounds of 20 ms, about one second; a log still growing then is returned as last
    // read.
    for (int k = 0; k < 50; ++k) {
        out.clear();
        for (const auto &a : board().core(core).access_log()) {
            if (a.opcode == 1) {
                out.push_back({a.addr, a.data});
            }
        }
        if (out.size() == seen) {
            break;
        }
        seen = out.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
}

void RadioRig::clear() {
    for (unsigned i = 0; i < board().channels(); ++i) {
        board().core(i).clear_log();
    }
}

bool acknowledged(boardsim::Board &board, uint16_t seqnum) {
    return eventually([&] { return board.reports().ack_for(seqnum).has_value(); },
                      std::chrono::seconds(5));
}

int64_t counter(const int64_t &field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

// The order counts, and repeated writes to one address stay separate entries. For channel 1 the
// two identifiers become 0xACE1 and 0xBAD1.
std::vector<Write> setting_init_writes(unsigned i) {
    const uint32_t host = 0xACE0 + i;
    const uint32_t core = 0xBAD0 + i;
    return {{0x20, 0},          {0x20, 2},          {0x20, 0},          {0x20, 3},
            {0x20, 0},          {0x18, 3},          {0x18, 0},          {0x214, 0},
            {0x14, core},       {0x24, host},       {0x64, 1},          {0x68, 0x10000},
            {0x6C, 2},          {0x28, host},       {0x14, core},       {0x2C, host},
            {0x4C, 0x80002000}, {0x40, 7},          {0x44, host},       {0x48, 0x000FBD17},
            {0x48, 0x010FBD18}, {0x48, 0x020FBD19}, {0x48, 0x030FBD1A}, {0x48, 0x040FBD1B},
            {0x50, 0x80000000}, {0x1C, host}};
}

}  // namespace radio_test
