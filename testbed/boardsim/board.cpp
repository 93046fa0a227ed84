// The board: opens its sockets, builds its parts and runs one thread per endpoint.
#include <mutex>

#include "ad9361_model.h"
#include "board_control.h"
#include "board_parts.h"
#include "cdcm6208_model.h"
#include "spi_core.h"
#include "tx_sink_receiver.h"

namespace boardsim {

// Owns everything the board consists of. Members are built in the order declared, and later ones
// are given earlier ones: config feeds layout, both feed the sockets, and bus serves control and
// spi. Destruction runs backwards, so workers go before the receivers and states their threads
// use. Keep both directions in mind when moving a member.
struct Board::Impl {
    explicit Impl(BoardConfig c);
    void start_threads();
    void stop();
    const UdpSocket &socket_for(uint16_t port) const;

    const BoardConfig config;
    const BoardLayout layout;
    UdpSocket rtc_socket;
    UdpSocket etherbone_socket;
    UdpSocket foreign_socket;
    std::vector<UdpSocket> iq_sockets;

    RegisterBus bus;
    BoardControl control{bus};
    // The SPI master and its devices: CS1 the clock chip, CS2 the transceiver.
    SpiCore spi{bus};
    Cdcm6208Model cdcm;
    Ad9361Model ad9361;
    std::vector<std::unique_ptr<ChannelCore>> cores;
    Faults faults;
    Outbound out{faults, foreign_socket};
    DelayLine delay;
    EndpointCounters counters;

    std::shared_ptr<ErrorReporter::State> report_state;
    std::unique_ptr<ErrorReporter> reporter;
    // The states are kept beside the TxSink and RxSource objects because the receivers and stop()
    // work on the states directly.
    std::vector<std::shared_ptr<TxSink::State>> sink_states;
    std::vector<std::unique_ptr<TxSink>> sinks;
    std::vector<std::shared_ptr<RxSource::State>> source_states;
    std::vector<std::unique_ptr<RxSource>> sources;
    BoardParts parts;

    std::vector<std::unique_ptr<TxSinkReceiver>> receivers;
    std::vector<std::unique_ptr<Worker>> workers;  // endpoint threads

    std::mutex stop_mu;
    bool stopped = false;
};

Board::Impl::Impl(BoardConfig c)
    : config(std::move(c)),
      layout(config),
      rtc_socket(layout.board_rtc, config.socket_buffer_bytes),
      etherbone_socket(layout.board_etherbone, config.socket_buffer_bytes),
      foreign_socket(layout.foreign, config.socket_buffer_bytes),
      bus(config.identifier),
      report_state(std::make_shared<ErrorReporter::State>(layout, out, rtc_socket)),
      reporter(new ErrorReporter(report_state)),
      parts{layout, rtc_socket,    etherbone_socket, out,           bus,
            cores,  *report_state, sink_states,      source_states, counters} {
    // delay is declared after out and so is built later; the two are linked here, once both exist.
    out.set_delay_line(&delay);
    spi.attach(1, cdcm);
    spi.attach(2, ad9361);
    // The daughter-board control (which logs the line edges) drives the transceiver's RESETB.
    control.on_resetb([this](bool held) { ad9361.set_reset(held); });
    // This loop is separate so that iq_sockets has its final size before any element is handed
    // out. A growing vector may move its sockets, which would end references taken earlier.
    for (unsigned i = 0; i < layout.channels; ++i) {
        iq_sockets.emplace_back(layout.board_iq[i], config.socket_buffer_bytes);
    }
    for (unsigned i = 0; i < layout.channels; ++i) {
        // The core comes first because the sink state is given a reference to it. It sits behind a
        // unique_ptr, so its address stays the same while cores grows.
        cores.push_back(std::make_unique<ChannelCore>(layout.core_id(i)));
        sink_states.push_back(
            std::make_shared<TxSink::State>(layout.host_id(i), layout.core_id(i), *cores[i]));
        sinks.emplace_back(new TxSink(sink_states[i]));
        source_states.push_back(std::make_shared<RxSource::State>(layout, i, iq_sockets[i], out));
        sources.emplace_back(new RxSource(source_states[i]));
    }
}

// Starts one thread each for the Etherbone and RTC endpoints and one for each channel's receiver.
// It is called after the Impl constructor has finished, so the threads meet a fully built object.
void Board::Impl::start_threads() {
    const auto start = [this](std::function<void(const StopSignal &)> body) {
        workers.push_back(std::make_unique<Worker>());
        workers.back()->start(std::move(body));
    };
    start([this](const StopSignal &s) { run_etherbone_endpoint(parts, s); });
    start([this](const StopSignal &s) { run_rtc_endpoint(parts, s); });
    for (unsigned i = 0; i < layout.channels; ++i) {
        receivers.push_back(std::make_unique<TxSinkReceiver>(
            *sink_states[i], iq_sockets[i], rtc_socket, layout.host_rtc, out, *reporter, i));
        // The thread gets the plain pointer by value. receivers may reallocate while later
        // channels are added, but the receiver itself stays where it is, and it outlives its
        // worker.
        TxSinkReceiver *r = receivers.back().get();
        start([r](const StopSignal &s) { r->run(s); });
    }
}

// Closes the sources first, then joins the endpoint threads, then stops the delay line and closes
// the sockets last, so no endpoint thread is still using a socket when it closes. A repeated call
// returns at once, which lets the destructor follow an explicit stop(). A concurrent call waits on
// the mutex until the first has finished.
void Board::Impl::stop() {
    std::lock_guard lock(stop_mu);
    if (stopped) {
        return;
    }
    stopped = true;
    for (auto &s : source_states) {
        s->close();
    }
    workers.clear();  // each joins its thread
    delay.stop();
    rtc_socket.close();
    etherbone_socket.close();
    foreign_socket.close();
    for (auto &s : iq_sockets) {
        s.close();
    }
}

// Finds the socket by the board's own port number, with the RTC and Etherbone ports tested before
// the channels. A port that matches none of them throws std::out_of_range; foreign_socket cannot
// be reached this way.
const UdpSocket &Board::Impl::socket_for(uint16_t port) const {
    if (port == config.rtc_port) {
        return rtc_socket;
    }
    if (port == config.etherbone_port) {
        return etherbone_socket;
    }
    for (unsigned i = 0; i < layout.channels; ++i) {
        if (layout.iq_ports[i] == port) {
            return iq_sockets[i];
        }
    }
    throw std::out_of_range("the board has no socket on port " + std::to_string(port));
}

Board::Board(BoardConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {
    impl_->start_threads();
}

// Joins the threads while Impl is still whole, before its members are destroyed.
Board::~Board() {
    stop();
}

void Board::stop() {
    impl_->stop();
}

const BoardConfig &Board::config() const {
    return impl_->config;
}
unsigned Board::channels() const {
    return impl_->layout.channels;
}

uint16_t Board::iq_port(unsigned channel) const {
    impl_->layout.check_channel(channel);
    return impl_->layout.iq_ports[channel];
}

uint16_t Board::host_id(unsigned channel) const {
    impl_->layout.check_channel(channel);
    return impl_->layout.host_id(channel);
}

uint16_t Board::core_id(unsigned channel) const {
    impl_->layout.check_channel(channel);
    return impl_->layout.core_id(channel);
}

RegisterBus &Board::bus() {
    return impl_->bus;
}

// Indexing a vector does not check the range, so check_channel has to come first, here and for the
// sinks and sources. The returned reference lasts no longer than the board.
ChannelCore &Board::core(unsigned channel) {
    impl_->layout.check_channel(channel);
    return *impl_->cores[channel];
}

ErrorReporter &Board::reports() {
    return *impl_->reporter;
}

TxSink &Board::tx_sink(unsigned channel) {
    impl_->layout.check_channel(channel);
    return *impl_->sinks[channel];
}

RxSource &Board::rx_source(unsigned channel) {
    impl_->layout.check_channel(channel);
    return *impl_->sources[channel];
}

Faults &Board::faults() {
    return impl_->faults;
}

BoardControl &Board::control() {
    return impl_->control;
}

SpiCore &Board::spi() {
    return impl_->spi;
}

Ad9361Model &Board::ad9361() {
    return impl_->ad9361;
}

Cdcm6208Model &Board::cdcm() {
    return impl_->cdcm;
}

EndpointStats Board::endpoint_stats() const {
    return impl_->counters.snapshot();
}

// Channel 0 stands for all channels, since every IQ socket is opened with the same configured
// size. The first figure is the size asked for; the other two come from the socket and may differ
// from it.
BufferSizes Board::buffer_sizes() const {
    const UdpSocket &s = impl_->iq_sockets[0];
    return {impl_->config.socket_buffer_bytes, s.send_buffer(), s.receive_buffer()};
}

// Sends the bytes as given, straight through the socket and not through out. Without to_port the
// destination is the host port belonging to from_port, so a call with the RTC port goes from the
// board's RTC socket to host_port of that same number. An unknown from_port throws before anything
// is sent.
void Board::send_raw(uint16_t from_port, const std::vector<uint8_t> &bytes,
                     std::optional<uint16_t> to_port) {
    const UdpSocket &s = impl_->socket_for(from_port);
    s.send_to(impl_->layout.host_port(to_port.value_or(from_port)), bytes.data(), bytes.size());
}

}  // namespace boardsim
