// Fixtures of the IQ streaming tests: a started driver object and the simulated board on a
// loopback pair of their own, and the sample layouts of the conversion modes.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "eventually.h"
#include "board_sim.h"
#include "ecpri_driver.h"
#include "loopback.h"

namespace st {

using Bytes = std::vector<uint8_t>;

struct RigOptions {
    unsigned channels = 1;
    // Runs between the driver's defaults and its start (addresses are set before it runs).
    std::function<void(ecpri_driver_st &)> configure;
};

// Options that change channel 0's TX source or RX sink flow-control settings before the start.
RigOptions tx_source(std::function<void(fc_source_setting_st &)> change);
RigOptions rx_sink(std::function<void(fc_sink_setting_st &)> change);
// TX flow control by a packet limit alone (window off).
RigOptions packet_limit(uint16_t limit);

// The simulated board and a driver started against it. The stop and the release of what the
// transport set-up allocated happen in the destructor.
class Rig {
  public:
    Rig(uint8_t area, uint8_t index, RigOptions options = {});
    explicit Rig(const ecpri_test::LoopbackPair &pair, RigOptions options = {});
    ~Rig();
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    ecpri_driver_st &drv() { return *drv_; }
    channel_st &ch(unsigned i = 0) { return drv_->block_node.channel[i]; }
    boardsim::Board &board() { return *board_; }
    const ecpri_test::LoopbackPair &pair() const { return pair_; }

    // Sends one IQ datagram to the host's IQ port of channel `channel`, built with the board's
    // own codec: header (timed when `time` is given) and the sample bytes, padded to 16.
    void send_iq(uint16_t seqid, const Bytes &samples, bool eob = false,
                 std::optional<uint64_t> time = std::nullopt, unsigned channel = 0,
                 std::optional<uint16_t> pcid = std::nullopt);

  private:
    ecpri_test::LoopbackPair pair_;
    std::unique_ptr<boardsim::Board> board_;
    ecpri_driver_st *drv_;
};

using ecpri_test::eventually;

// Packets in a queue, read under its mutex.
uint32_t queued(Queue_ecpkt *q);

// The wire bytes (big-endian sc16 frames) of the board's ramp from frame `first` on.
Bytes ramp_bytes(uint64_t first, uint64_t frames);

// A conversion mode's caller layout.
struct ModeInfo {
    conv_mode mode;
    const char *name;
    int buffers;
    // Caller bytes per buffer for `packet_bytes` bytes on the wire.
    uint32_t (*caller_bytes)(uint32_t packet_bytes);
    // Caller samples that convert exactly, for `packet_bytes` bytes on the wire.
    std::vector<Bytes> (*make_caller)(uint32_t packet_bytes);
    // The wire bytes the caller's buffers convert to.
    Bytes (*to_wire)(const std::vector<Bytes> &caller);
};

const std::vector<ModeInfo> &all_modes();

// Buffer pointers as the streamers take them.
struct CallerBuffers {
    explicit CallerBuffers(std::vector<Bytes> &bufs);
    void **get() { return ptrs; }
    void *ptrs[2];
};

// Starts a thread body of the driver (the channel workers, a further write worker) and
// cancels and joins it at the end of the scope.
class WorkerThread {
  public:
    WorkerThread(void *(*body)(void *), void *arg);
    ~WorkerThread();
    void cancel_and_join();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

  private:
    pthread_t id_;
    bool joined_ = false;
};

}  // namespace st
