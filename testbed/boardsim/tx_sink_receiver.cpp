/*
 * Runs one channel's receive loop: drains datagrams from the IQ socket, passes them to the sink's
 * State, lets the play-out clock advance and sends the resulting responses and underrun reports.
 * When the socket is empty, run() sleeps until data, a stop or the next play-out step.
 */
#include "tx_sink_receiver.h"

#include <sys/socket.h>

#include <cerrno>

namespace boardsim {

namespace {
constexpr size_t kBatch = 64;
constexpr size_t kSlot = 65536;  // the largest UDP datagram fits
}  // namespace

TxSinkReceiver::TxSinkReceiver(TxSink::State &state, const UdpSocket &iq_socket,
                               const UdpSocket &rtc_socket, const sockaddr_in &host_rtc,
                               Outbound &out, ErrorReporter &reporter, unsigned channel)
    : state_(state),
      iq_socket_(iq_socket),
      rtc_socket_(rtc_socket),
      host_rtc_(host_rtc),
      out_(out),
      reporter_(reporter),
      channel_(channel),
      buffers_(kBatch * kSlot),
      batch_(kBatch) {}

size_t TxSinkReceiver::receive_batch() {
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    for (size_t i = 0; i < kBatch; ++i) {
        iov[i] = {&buffers_[i * kSlot], kSlot};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // Non-blocking, so an empty socket and an error both end as 0 datagrams. The entries of batch_
    // point into buffers_ and hold until the next call overwrites the slots.
    const int r = recvmmsg(iq_socket_.fd(), msgs, kBatch, MSG_DONTWAIT, nullptr);
    if (r <= 0) {
        return 0;
    }
    for (int i = 0; i < r; ++i) {
        batch_[i] = {&buffers_[i * kSlot], msgs[i].msg_len,
                     (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0};
    }
    return static_cast<size_t>(r);
}

void TxSinkReceiver::send_output(TxSink::State::Output &out) {
    if (!out.responses.empty()) {
        // Sized once before pointers into it are taken, so growth cannot move the bytes that bufs
        // refers to.
        std::vector<uint8_t> wire(out.responses.size() * ecpri::kFcResponseLength);
        std::vector<uint8_t *> bufs;
        std::vector<size_t> lens;
        for (size_t i = 0; i < out.responses.size(); ++i) {
            uint8_t *p = &wire[i * ecpri::kFcResponseLength];
            lens.push_back(ecpri::encode_fc_response(out.responses[i], p));
            bufs.push_back(p);
        }
        if (out_.clean(Stream::FcResponse)) {
            rtc_socket_.send_many(host_rtc_, bufs.data(), lens.data(), bufs.size());
        } else {
            for (size_t i = 0; i < bufs.size(); ++i) {
                out_.send(Stream::FcResponse, WireFormat::Ecpri, rtc_socket_, host_rtc_,
                          std::vector<uint8_t>(bufs[i], bufs[i] + lens[i]));
            }
        }
    }
    for (unsigned i = 0; i < out.underrun_reports; ++i) {
        reporter_.send_tx(channel_, 1);
    }
    // run() reuses the object, so leftovers would be sent again on the next pass.
    out = {};
}

void TxSinkReceiver::run(const StopSignal &stop) {
    TxSink::State::Output out;
    while (!stop.raised()) {
        // Drain what is waiting before sleeping in poll: at full rate most passes find data.
        size_t n = receive_batch();
        if (n == 0) {
            const auto next = state_.next_event();
            const auto r = wait_readable(iq_socket_.fd(), stop, next ? &*next : nullptr);
            if (r == WaitResult::Stopped) {
                return;
            }
            // After a timeout there is nothing to read, but tick() still has to play the packet
            // that is due.
            n = r == WaitResult::Ready ? receive_batch() : 0;
        }
        const auto now = Clock::now();
        if (n > 0) {
            state_.on_batch(batch_.data(), n, now, out);
        }
        // Runs after the batch is counted, so a packet just received can follow the head now due
        // and prevent an underrun.
        state_.tick(now, out);
        send_output(out);
    }
}

}  // namespace boardsim
