/*
 * Sends the board's datagrams through per-stream faults: send gathers the faults due for one
 * datagram, applies them, then sends it, drops it or holds it back until the next one. Delayed
 * datagrams go to DelayLine, whose thread sleeps until the earliest due time. Both classes keep
 * raw socket pointers, so the sockets must outlive whatever is queued or held.
 */
#include "outbound.h"

namespace boardsim {

DelayLine::DelayLine() : thread_([this] { run(); }) {}

DelayLine::~DelayLine() {
    stop();
}

void DelayLine::post(const UdpSocket *from, const sockaddr_in &to, std::vector<uint8_t> bytes,
                     Clock::time_point due) {
    {
        std::lock_guard lock(mu_);
        if (stopping_) {
            return;
        }
        items_.emplace(due, Item{from, to, std::move(bytes)});
    }
    cv_.notify_one();
}

// A datagram already being sent is finished before the join returns; later posts are ignored.
void DelayLine::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        items_.clear();
    }
    cv_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DelayLine::run() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        if (items_.empty()) {
            cv_.wait(lock);
            continue;
        }
        // Copied, since the wait gives up the lock and stop may clear the map. Each wake-up looks
        // at the first entry again, so a newly posted earlier datagram is not overslept.
        const auto due = items_.begin()->first;
        if (Clock::now() < due) {
            cv_.wait_until(lock, due);
            continue;
        }
        Item item = std::move(items_.begin()->second);
        items_.erase(items_.begin());
        lock.unlock();
        item.from->send_to(item.to, item.bytes.data(), item.bytes.size());
        lock.lock();
    }
}

// A held datagram counts too, because it takes another send on the stream to let it go.
bool Outbound::clean(Stream stream) const {
    return !holding_[static_cast<unsigned>(stream)].load() && !faults_.active(stream);
}

void Outbound::deliver(const UdpSocket *from, const sockaddr_in &to,
                       const std::vector<uint8_t> &bytes, uint32_t delay_ms) {
    if (delay_ms > 0 && delay_) {
        delay_->post(from, to, bytes, Clock::now() + std::chrono::milliseconds(delay_ms));
    } else {
        from->send_to(to, bytes.data(), bytes.size());
    }
}

void Outbound::send(Stream stream, WireFormat format, const UdpSocket &from, const sockaddr_in &to,
                    std::vector<uint8_t> bytes) {
    const auto steps = faults_.next(stream);
    bool drop = false;
    bool reorder = false;
    uint32_t delay_ms = 0;
    uint32_t copies = 1;
    const UdpSocket *source = &from;
    for (const auto &step : steps) {
        switch (step.kind) {
            case FaultKind::Drop:
                drop = true;
                break;
            case FaultKind::Delay:
                delay_ms = step.param;
                break;
            case FaultKind::Duplicate:
                // The parameter counts extra copies: 0 or 1 gives two datagrams in all, 3 gives
                // four.
                copies += step.param ? step.param : 1;
                break;
            case FaultKind::Reorder:
                reorder = true;
                break;
            case FaultKind::ForeignSource:
                source = &foreign_;
                break;
            default:
                mutate(format, step.kind, step.param, bytes);
                break;
        }
    }
    std::optional<Held> release;
    {
        std::lock_guard lock(held_mu_);
        auto &held = held_[static_cast<unsigned>(stream)];
        if (reorder && !drop) {
            release = std::move(held);  // an earlier held datagram goes first after all
            held = Held{source, to, std::move(bytes)};
            // The bytes have moved into held, so the send below must be skipped. Copies and delay
            // are not kept for the held datagram.
            drop = true;
        } else {
            release = std::move(held);
            // Moving from an optional leaves it engaged, so it must be emptied explicitly.
            held.reset();
        }
        holding_[static_cast<unsigned>(stream)].store(held.has_value());
    }
    if (!drop) {
        for (uint32_t i = 0; i < copies; ++i) {
            deliver(source, to, bytes, delay_ms);
        }
    }
    // Sent last to make the swap: with 1 held and 2 not delayed, the order is 2, 1. If 2 is
    // dropped, 1 still goes out.
    if (release) {
        deliver(release->from, release->to, release->bytes, 0);
    }
}

}  // namespace boardsim
