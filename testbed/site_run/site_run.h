// The whole site on loopback, for a test case or the demo: the process moves into a network
// namespace of its own (the daemon's addresses are fixed), brings up the simulated board with
// the site microcontroller behind its UART and the test backend, and runs a daemon program in
// a PID namespace of its own (so that "pidof RRU" sees no radio application), answering its
// start-up handshake. Needs root.
#pragma once

#include <json-c/json.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_sim.h"
#include "site_mcu.h"
#include "test_backend.h"
#include "uart_core.h"

namespace siterun {

// The daemon's fixed addresses.
inline constexpr const char *kBackendIp = "127.0.0.1";
inline constexpr const char *kDaemonIp = "127.0.0.150";
inline constexpr uint16_t kBackendPort = 6666;

// Moves the calling thread (and the threads it starts later) into a new network namespace
// with its loopback up. Must be called before any thread is started.
void enter_network_namespace();

// The configuration at `base`, changed by `edit`, in a file of its own (removed by the
// caller).
std::string config_file(const std::string &base,
                        const std::function<void(json_object *root)> &edit);
// Sets root[key][sub] to an int or a string.
void set_key(json_object *root, const char *key, const char *sub, int value);
void set_key(json_object *root, const char *key, const char *sub, const char *value);
// Switches every channel of the profile off.
void all_channels_off(json_object *root);

struct SiteOptions {
    bool board = true;      // false: nobody answers at the board's address
    uint16_t firmware = 1;  // profile 1 expects 1, profile 2 141
};

class SiteRun {
  public:
    explicit SiteRun(SiteOptions options = {});
    ~SiteRun();  // kills the daemon
    SiteRun(const SiteRun &) = delete;
    SiteRun &operator=(const SiteRun &) = delete;

    // Starts the daemon `program` with `config` (a file removed with the SiteRun) and answers
    // its handshake; false when it does not reach "start EMU" in time.
    bool start(const std::string &program, const std::string &config);
    // Waits until the daemon has ended; its exit status, or nothing on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

    std::string output() const;  // what the daemon printed on stdout so far
    // The daemon's process id (the child of the namespace launcher), or -1.
    pid_t daemon_pid() const;
    boardsim::UartCore *uart() { return uart_.get(); }
    boardsim::Board *board() { return board_.get(); }
    // A new board in place of the running one (as after a power cycle: registers and UART
    // back to their defaults), the microcontroller attached to its UART again. Must run in the
    // site's network namespace.
    void restart_board();
    bool wait_output(const std::string &text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    sitesim::SiteMcu &mcu() { return *mcu_; }
    sitesim::TestBackend &backend() { return *backend_; }

  private:
    bool answer_handshake();

    std::unique_ptr<boardsim::Board> board_;
    std::unique_ptr<boardsim::UartCore> uart_;
    std::unique_ptr<sitesim::SiteMcu> mcu_;  // its threads start inside the namespace
    std::unique_ptr<sitesim::TestBackend> backend_;
    std::string out_path_;
    std::string config_path_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Reports of one id and type, in arrival order.
std::vector<sitesim::BackendReport> of(const std::vector<sitesim::BackendReport> &reports, int id,
                                       int type);
// The microcontroller's writes, as (register, value), in order.
std::vector<std::pair<int, int>> writes(const std::vector<sitesim::McuRequest> &log);
// Polls `pred` every millisecond until it holds or `timeout` passes.
bool poll_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout);
// Reads of one register.
int reads_of(const std::vector<sitesim::McuRequest> &log, int reg);

}  // namespace siterun
