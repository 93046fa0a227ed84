/*
 * Moves fixed-size buffers through two rings, using running counts that are reduced to slots only
 * on access. The host raises the reader's software count and the engine follows with the hardware
 * count; for the writer, the engine leads and the host follows. Each taken buffer is either looped
 * into the other ring or kept for inspection. Nothing here locks, so callers must serialize
 * access.
 */
#include "dma_engine.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace rrupcie_stub {

namespace {

constexpr size_t kTakenKept = 1024;  // buffers kept for board_received()

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

size_t slot_of(int64_t count) {
    // The unsigned cast keeps a negative count inside the ring: -1 maps to slot 255.
    return static_cast<size_t>(static_cast<uint64_t>(count) % kRingBuffers);
}

}  // namespace

uint8_t *DmaEngine::tx_slot(int64_t count) const {
    return tx_ring_ + slot_of(count) * kBufferSize;
}

uint8_t *DmaEngine::rx_slot(int64_t count) const {
    return rx_ring_ + slot_of(count) * kBufferSize;
}

int64_t DmaEngine::room_for_host() const {
    const int64_t queued = state_.reader.sw_count - state_.reader.hw_count;
    // Clamped at both ends: sw 10 and hw 4 leave room for 250, a hardware count ahead of the
    // software count gives the full 256, and an overfull queue gives 0.
    return std::max<int64_t>(0, int64_t{kRingBuffers} - std::max<int64_t>(0, queued));
}

bool DmaEngine::writer_has_room() const {
    return state_.writer.enabled &&
           state_.writer.hw_count - state_.writer.sw_count < int64_t{kRingBuffers};
}

void DmaEngine::run() {
    if (!state_.reader.enabled) {
        return;
    }
    // A host that claims to have queued more than a ring gets one ring per run.
    for (int n = 0; n < int{kRingBuffers} && state_.reader.hw_count < state_.reader.sw_count; ++n) {
        take_one();
    }
}

void DmaEngine::take_one() {
    const uint8_t *buf = tx_slot(state_.reader.hw_count);
    if (state_.loopback) {
        loop_back(buf);
    } else if (taken_.size() < kTakenKept) {
        taken_.emplace_back(buf, buf + kBufferSize);
    }
    // Advanced only after the buffer was copied, since this frees the slot for the host, and
    // advanced even if the buffer was dropped.
    ++state_.reader.hw_count;
    reader_ts_ = now_ns();
}

void DmaEngine::loop_back(const uint8_t *buf) {
    const uint64_t number = state_.looped++;
    // Comparing the difference avoids overflow in first plus count.
    if (number >= drop_first_ && number - drop_first_ < drop_count_) {
        ++state_.dropped;
        return;
    }
    if (!writer_has_room()) {
        ++state_.writer_drop_count;
        return;
    }
    std::memcpy(rx_slot(state_.writer.hw_count), buf, kBufferSize);
    ++state_.writer.hw_count;
    writer_ts_ = now_ns();
}

size_t DmaEngine::host_reads(uint8_t *dst, size_t buffers) {
    const int64_t ready = state_.writer.hw_count - state_.writer.sw_count;
    // A negative or oversized difference, possible when counts are set from outside, is held to 0
    // through one ring.
    const size_t n =
        std::min<size_t>(buffers, static_cast<size_t>(std::clamp<int64_t>(ready, 0, kRingBuffers)));
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(dst + i * kBufferSize, rx_slot(state_.writer.sw_count), kBufferSize);
        ++state_.writer.sw_count;
    }
    return n;
}

size_t DmaEngine::host_writes(const uint8_t *src, size_t buffers) {
    const size_t n = std::min<size_t>(buffers, static_cast<size_t>(room_for_host()));
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(tx_slot(state_.reader.sw_count), src + i * kBufferSize, kBufferSize);
        ++state_.reader.sw_count;
    }
    // Run at once, so an enabled reader has usually freed the slots again before the call returns.
    run();
    return n;
}

bool DmaEngine::board_sends(const uint8_t *data, size_t len) {
    if (!writer_has_room()) {
        return false;
    }
    uint8_t *slot = rx_slot(state_.writer.hw_count);
    const size_t n = std::min<size_t>(len, kBufferSize);
    std::memcpy(slot, data, n);
    // Clears what an earlier lap left in the slot.
    std::memset(slot + n, 0, kBufferSize - n);
    ++state_.writer.hw_count;
    writer_ts_ = now_ns();
    return true;
}

}  // namespace rrupcie_stub
