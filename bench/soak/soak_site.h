// The whole site on loopback for the soak, in network namespaces of its own (root):
//   - the site face: the simulated board with the site microcontroller behind its UART, the
//     test backend and the daemon program (testbed/site_run), in one namespace;
//   - the radio face: the simulated board as the radio host sees it (RX ramp following the
//     host's radio commands, TX sink checking every frame), in another.
// Both the daemon and the SDR call library bind the board network's host port 1234 for
// Etherbone, and neither can share it with the other, so the two faces of the board live in
// namespaces of their own on the build's fixed addresses. A board fault hits both faces.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "board_sim.h"
#include "site_run.h"

namespace soak {

// Runs `fn` in a thread of its own that has moved into the network namespace `ns_fd` (the
// process's main thread stays where it is, so that /proc/self/net keeps showing its
// namespace).
void run_in_namespace(int ns_fd, const std::function<void()> &fn);

// What the radio face's TX sinks saw, summed over every board the run had.
struct SinkTotals {
    uint64_t frames_checked = 0;  // sample frames checked against what the host wrote
    uint64_t frames_wrong = 0;
    uint64_t seq_gaps = 0;
};

class SoakSite {
  public:
    // Leaves the calling thread in the radio face's namespace.
    SoakSite();
    ~SoakSite();
    SoakSite(const SoakSite &) = delete;
    SoakSite &operator=(const SoakSite &) = delete;

    // Starts the daemon with the configuration file `config`; false when it does not start.
    bool start_daemon(const std::string &program, const std::string &config);
    siterun::SiteRun &site() { return *site_; }
    pid_t daemon_pid() const { return site_->daemon_pid(); }
    bool daemon_running();

    // Board faults, on both faces.
    void set_board_fault(boardsim::Stream stream, boardsim::FaultSpec spec);
    void clear_board_faults();
    void set_silent(bool silent);  // nothing at all leaves the board
    void restart_board();          // new boards in place of the running ones

    // `count` 8-byte datagrams to the daemon's command port from a stranger's address, over
    // about `span`.
    void flood_daemon(int count, std::chrono::milliseconds span);

    SinkTotals sink_totals();
    // Datagrams the kernel dropped for full receive buffers in the radio face's namespace.
    uint64_t radio_kernel_drops();

  private:
    void new_radio_board();
    void retire_sink_counts();

    int site_ns_ = -1;
    int radio_ns_ = -1;
    std::unique_ptr<siterun::SiteRun> site_;
    std::mutex radio_mu_;
    std::unique_ptr<boardsim::Board> radio_;
    // Counts of the boards replaced so far and of the sink's counts the host cleared.
    SinkTotals retired_;
    boardsim::TxSinkStats last_{};  // the radio board's sink as last seen
};

// The stranger's address of the flood, and its command: a set tilt of RET 5 to this step's
// tilt, which no probe of the soak asks for.
inline constexpr const char *kStrangerIp = "127.0.0.77";
inline constexpr uint8_t kStrangerTiltStep = 11;
inline constexpr uint16_t kStrangerTilt = 10 * kStrangerTiltStep + 10;

}  // namespace soak
