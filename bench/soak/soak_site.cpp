#include "soak_site.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "network_namespace.h"
#include "udp_counters.h"

namespace soak {

namespace {

using namespace std::chrono_literals;

int current_namespace() {
    const int fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open this thread's network namespace");
    }
    return fd;
}

constexpr boardsim::Stream kAllStreams[] = {boardsim::Stream::EtherboneReply,
                                            boardsim::Stream::RtcAck, boardsim::Stream::ErrorReport,
                                            boardsim::Stream::FcResponse, boardsim::Stream::RxIq};

boardsim::BoardConfig radio_config() {
    boardsim::BoardConfig c;
    c.host_addr = ECPRI_HOST_ADDR;
    c.board_addr = ECPRI_BOARD_ADDR;
    return c;
}

// A socket on the stranger's address, or -1.
int stranger_socket() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    inet_pton(AF_INET, kStrangerIp, &me.sin_addr);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof(me)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void run_in_namespace(int ns_fd, const std::function<void()> &fn) {
    std::exception_ptr failure;
    std::thread t([&] {
        try {
            if (setns(ns_fd, CLONE_NEWNET) != 0) {
                throw std::runtime_error("setns into the site's network namespace failed");
            }
            fn();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    t.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

SoakSite::SoakSite() {
    site_ = std::make_unique<siterun::SiteRun>(siterun::SiteOptions{.firmware = 1});
    site_ns_ = current_namespace();
    const std::string netns = sdrhost::enter_own_network_namespace();
    if (!netns.empty()) {
        throw std::runtime_error("radio face namespace: " + netns);
    }
    radio_ns_ = current_namespace();
    new_radio_board();
}

SoakSite::~SoakSite() {
    {
        std::lock_guard lock(radio_mu_);
        radio_.reset();
    }
    site_.reset();
    for (int fd : {site_ns_, radio_ns_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void SoakSite::new_radio_board() {
    radio_ = std::make_unique<boardsim::Board>(radio_config());
    boardsim::RxSourceConfig rx;
    rx.frames_per_second = 30.72e6;
    radio_->rx_source(0).follow_radio_commands(true, rx);
    boardsim::TxSinkSettings sink;
    sink.check_ramp = true;
    radio_->tx_sink(0).configure(sink);
}

bool SoakSite::start_daemon(const std::string &program, const std::string &config) {
    bool started = false;
    run_in_namespace(site_ns_, [&] { started = site_->start(program, config); });
    return started;
}

bool SoakSite::daemon_running() {
    return !site_->wait_exit(0ms).has_value();
}

void SoakSite::set_board_fault(boardsim::Stream stream, boardsim::FaultSpec spec) {
    site_->board()->faults().set(stream, spec);
    std::lock_guard lock(radio_mu_);
    radio_->faults().set(stream, spec);
}

void SoakSite::clear_board_faults() {
    site_->board()->faults().clear_all();
    std::lock_guard lock(radio_mu_);
    radio_->faults().clear_all();
}

void SoakSite::set_silent(bool silent) {
    if (!silent) {
        clear_board_faults();
        return;
    }
    for (boardsim::Stream s : kAllStreams) {
        set_board_fault(s, {boardsim::FaultKind::Drop});
    }
}

void SoakSite::restart_board() {
    run_in_namespace(site_ns_, [&] { site_->restart_board(); });
    std::lock_guard lock(radio_mu_);
    last_ = radio_->tx_sink(0).stats();
    retire_sink_counts();
    retired_.frames_checked += last_.ramp_frames_checked;
    retired_.frames_wrong += last_.ramp_frames_wrong;
    last_ = {};
    radio_.reset();
    new_radio_board();
}

void SoakSite::retire_sink_counts() {
    retired_.seq_gaps += last_.seq_gaps;
    last_.seq_gaps = 0;
}

SinkTotals SoakSite::sink_totals() {
    std::lock_guard lock(radio_mu_);
    const boardsim::TxSinkStats s = radio_->tx_sink(0).stats();
    // The host's bring-up clears the sink's counts (not those of the ramp check).
    if (s.seq_gaps < last_.seq_gaps) {
        retire_sink_counts();
    }
    last_ = s;
    SinkTotals t = retired_;
    t.frames_checked += s.ramp_frames_checked;
    t.frames_wrong += s.ramp_frames_wrong;
    t.seq_gaps += s.seq_gaps;
    return t;
}

uint64_t SoakSite::radio_kernel_drops() {
    return ecpri_test::udp_receive_buffer_errors();
}

void SoakSite::flood_daemon(int count, std::chrono::milliseconds span) {
    run_in_namespace(site_ns_, [&] {
        const int fd = stranger_socket();
        if (fd < 0) {
            return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(siterun::kBackendPort);
        inet_pton(AF_INET, siterun::kDaemonIp, &to.sin_addr);
        const uint8_t command[8] = {0, 5, 2, kStrangerTiltStep, 0, 0, 0, 0};
        constexpr int kBatch = 100;
        const auto pause = span / (count / kBatch + 1);
        for (int sent = 0; sent < count; sent += kBatch) {
            for (int k = 0; k < kBatch; ++k) {
                sendto(fd, command, sizeof(command), 0, reinterpret_cast<sockaddr *>(&to),
                       sizeof(to));
            }
            std::this_thread::sleep_for(pause);
        }
        close(fd);
    });
}

}  // namespace soak
