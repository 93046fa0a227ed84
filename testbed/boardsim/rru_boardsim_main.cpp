// rru_boardsim: the simulated radio board as a program, for the demo and the benchmarks.
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "board_sim.h"
#include "program_options.h"
#include "spi_core.h"

namespace {

using boardsim::Board;

// Prints one line for the endpoint and one per channel. The casts match %llu whatever integer type
// the counters have.
void print_counters(Board &board) {
    const auto e = board.endpoint_stats();
    std::printf(
        "etherbone %llu (malformed %llu) rtc requests %llu unknown core %llu report acks %llu\n",
        static_cast<unsigned long long>(e.etherbone_datagrams),
        static_cast<unsigned long long>(e.etherbone_malformed),
        static_cast<unsigned long long>(e.rtc_requests),
        static_cast<unsigned long long>(e.rtc_unknown_core),
        static_cast<unsigned long long>(e.report_acks));
    for (unsigned i = 0; i < board.channels(); ++i) {
        const auto t = board.tx_sink(i).stats();
        const auto r = board.rx_source(i).stats();
        std::printf(
            "chn[%u] tx: packets %llu bytes %llu gaps %llu ack mismatches %llu "
            "responses %llu overruns %llu underruns %llu | rx: packets %llu errors %llu\n",
            i, static_cast<unsigned long long>(t.datagrams),
            static_cast<unsigned long long>(t.bytes), static_cast<unsigned long long>(t.seq_gaps),
            static_cast<unsigned long long>(t.ack_mismatches),
            static_cast<unsigned long long>(t.responses),
            static_cast<unsigned long long>(t.overruns),
            static_cast<unsigned long long>(t.underruns),
            static_cast<unsigned long long>(r.packets),
            static_cast<unsigned long long>(r.send_errors));
    }
    std::fflush(stdout);
}

// Splits seconds into whole seconds and nanoseconds: 1.25 becomes 1 s and 250,000,000 ns. Expects
// a value that is not negative.
timespec to_timespec(double seconds) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    return ts;
}

// Waits for SIGINT or SIGTERM (blocked in every thread), printing counters on the way.
void wait_for_end(Board &board, const boardsim::ProgramOptions &o, const sigset_t &signals) {
    // Length of one wait: the statistics interval, else the whole run time, else an hour that is
    // simply repeated until a signal comes.
    const double step =
        o.stats_interval > 0 ? o.stats_interval : (o.run_time > 0 ? o.run_time : 3600);
    double left = o.run_time;
    for (;;) {
        // The last wait is shortened to what is left: a run of 5 s with counters every 2 s waits
        // 2, 2 and 1.
        const double wait = o.run_time > 0 ? std::min(step, left) : step;
        const timespec ts = to_timespec(wait);
        const int sig = sigtimedwait(&signals, nullptr, &ts);
        if (sig == SIGINT || sig == SIGTERM) {
            return;
        }
        // EAGAIN means the wait ran out, which is the normal way on to the counters below.
        if (sig < 0 && errno != EAGAIN) {
            continue;  // EINTR
        }
        if (o.stats_interval > 0) {
            print_counters(board);
        }
        if (o.run_time > 0) {
            left -= wait;
            if (left <= 0) {
                return;
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    boardsim::ProgramOptions o;
    if (const auto status = boardsim::make_command_line(o)->parse_command_line(argc, argv)) {
        return *status;
    }
    // Blocked before the board's threads start, so that only sigtimedwait takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        Board board(o.board);
        for (const auto &[stream, spec] : o.faults) {
            board.faults().set(stream, spec);
        }
        board.spi().set_busy_polls(o.spi_busy_polls);
        for (unsigned i = 0; i < board.channels(); ++i) {
            board.tx_sink(i).configure(o.tx);
            board.rx_source(i).follow_radio_commands(o.rx_follow, o.rx_config);
            if (o.rx) {
                board.rx_source(i).start(o.rx_config);
            }
        }
        std::unique_ptr<boardsim::RadioCores> radio;
        if (o.radio) {
            radio = std::make_unique<boardsim::RadioCores>(board, o.radio_settings);
            for (unsigned i = 0; i < board.channels(); ++i) {
                radio->set_drain(i, o.drain);
            }
        }
        // UART core and flash, destroyed before the board.
        std::unique_ptr<boardsim::UartCore> uart;
        std::unique_ptr<boardsim::FlashModel> flash;
        // The flash first: once the pseudo-terminal's link is there, the board is ready.
        if (o.flash) {
            flash = std::make_unique<boardsim::FlashModel>(board, o.flash_config);
            if (!o.flash_image.empty()) {
                flash->load_image(o.flash_image);
            }
        }
        if (o.uart) {
            uart = std::make_unique<boardsim::UartCore>(board.bus(), o.uart_config);
            if (!o.uart_pty.empty()) {
                const std::string slave = uart->attach_pty(o.uart_pty);
                std::printf("rru_boardsim: UART far side on %s (%s)\n", o.uart_pty.c_str(),
                            slave.c_str());
            }
        }
        const auto sizes = board.buffer_sizes();
        std::printf(
            "rru_boardsim: board %s, host %s, %u channel(s); socket buffers asked %d, "
            "send %d, receive %d\n",
            o.board.board_addr.c_str(), o.board.host_addr.c_str(), board.channels(),
            sizes.requested, sizes.send, sizes.receive);
        std::fflush(stdout);
        wait_for_end(board, o, signals);
        radio.reset();
        board.stop();
        print_counters(board);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "rru_boardsim: %s\n", e.what());
        return 1;
    }
    return 0;
}
