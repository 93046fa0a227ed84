// Counting, checking and flow-control policy of one channel's TX sink.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "board_sim.h"
#include "ecpri_codec.h"
#include "worker.h"

namespace boardsim {

struct Datagram {
    const uint8_t *data;
    size_t len;
    bool truncated;  // longer than the receive buffer
};

struct TxSink::State {
    State(uint16_t host_id, uint16_t core_id, ChannelCore &core)
        : host_id(host_id), core_id(core_id), core(core) {}

    // Work for the sink's thread after a batch or a play-out tick.
    struct Output {
        std::vector<ecpri::FcResponse> responses;
        unsigned underrun_reports = 0;
    };
    void on_batch(const Datagram *d, size_t n, Clock::time_point now, Output &out);
    void tick(Clock::time_point now, Output &out);
    std::optional<Clock::time_point> next_event() const;  // the next play-out step
    void reset();

    const uint16_t host_id;
    const uint16_t core_id;
    ChannelCore &core;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    TxSinkSettings settings;
    TxSinkStats stats;
    std::vector<uint8_t> samples;
    std::vector<IqRecord> packets;

  private:
    struct Counts {
        uint16_t pkt = 0;
        uint32_t byt = 0;
    };
    struct Queued {
        uint32_t len;
        uint32_t sample_bytes;
        bool eob;
    };
    void on_datagram(const Datagram &d, Clock::time_point now, Output &out);
    void count(uint32_t len, uint32_t sample_bytes, bool is_iq, bool eob, Clock::time_point now,
               Output &out);
    void check_ramp(const ecpri::IqHeader &h, const uint8_t *samples_at, uint32_t n);
    void keep(const ecpri::IqHeader &h, const uint8_t *samples_at, uint32_t n);
    void consume(const Queued &q, Output &out);
    bool due(uint32_t len);  // counts toward the next response; true when one is due
    void respond(Counts counts, Output &out);
    Clock::duration play_time(uint32_t sample_bytes) const;

    uint32_t rsp_reg_ = 0;  // the core's bytes-per-response register, read once per batch
    uint64_t since_bytes_ = 0;
    uint64_t since_pkts_ = 0;
    std::optional<uint64_t> ramp_next_;  // check_ramp: time of the frame an untimed packet holds
    std::optional<Counts> first_;        // Stale
    Counts last_;                        // Decreasing
    Counts consumed_;                    // Playout
    std::deque<Queued> queue_;
    uint64_t queued_bytes_ = 0;
    bool playing_ = false;
    bool last_eob_ = false;
    Clock::time_point head_done_{};
};

}  // namespace boardsim
