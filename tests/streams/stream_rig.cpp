/*
 * Builds the test bench for the streaming tests and the reference data they compare with. A rig
 * starts the simulated board first, then fills in, adjusts and runs a driver object against it,
 * and takes both down in a fixed order. Datagrams can be injected through the board's codec to
 * reach the driver as ordinary traffic. For each conversion mode a table pairs a generator of
 * caller samples with an independent conversion to big-endian wire bytes, so the streamers' output
 * is checked against code that is not their own.
 */
#include "stream_rig.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ecpri_codec.h"

namespace st {

namespace {

// Writes the high byte first by shifting, so the result does not depend on the host's byte order.
void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace

// The lambda holds its own copy of `change`, because it runs later, inside the Rig constructor,
// when this function's argument is gone.
RigOptions tx_source(std::function<void(fc_source_setting_st &)> change) {
    RigOptions o;
    o.configure = [change](ecpri_driver_st &d) {
        change(d.block_node.channel[0].tx_channel.fc_source_setting);
    };
    return o;
}

RigOptions rx_sink(std::function<void(fc_sink_setting_st &)> change) {
    RigOptions o;
    o.configure = [change](ecpri_driver_st &d) {
        change(d.block_node.channel[0].rx_channel.fc_sink_setting);
    };
    return o;
}

// The window is switched off, so the packet limit is the only thing that can hold a packet back.
RigOptions packet_limit(uint16_t limit) {
    return tx_source([limit](fc_source_setting_st &s) {
        s.window_enable = 0;
        s.pkt_limit_enable = 1;
        s.pktlimit = limit;
    });
}

Rig::Rig(uint8_t area, uint8_t index, RigOptions options)
    : Rig(ecpri_test::loopback_pair(area, index), std::move(options)) {}

Rig::Rig(const ecpri_test::LoopbackPair &pair, RigOptions options) : pair_(pair) {
    boardsim::BoardConfig cfg;
    cfg.host_addr = pair_.host;
    cfg.board_addr = pair_.board;
    cfg.channels = options.channels;
    board_ = std::make_unique<boardsim::Board>(cfg);

    // The object starts out zeroed, then receives defaults, addresses and the caller's changes in
    // that order. The changes come last so that they can override anything, and before the start
    // because the running driver works with these settings.
    drv_ = static_cast<ecpri_driver_st *>(calloc(1, sizeof(ecpri_driver_st)));
    ecpri_init_value(drv_);
    ecpri_test::aim_driver_channels_at(*drv_, pair_, options.channels);
    if (options.configure) {
        options.configure(*drv_);
    }
    ecpri_run_proc(drv_, "");
}

Rig::~Rig() {
    // The driver stops first, while the board and the memory that its threads use still exist;
    // only then may the transports and the object itself be released.
    ecpri_stop_proc(drv_);
    board_->stop();
    ecpri_test::release_driver_transports(*drv_);
    free(drv_);
}

void Rig::send_iq(uint16_t seqid, const Bytes &samples, bool eob, std::optional<uint64_t> time,
                  unsigned channel, std::optional<uint16_t> pcid) {
    boardsim::ecpri::IqHeader h;
    h.eob = eob;
    h.timed = time.has_value();
    h.time = time.value_or(0);
    // An explicit id replaces only the one in the header; the port is still that of `channel`, so
    // a test can send a packet to the wrong place.
    h.pcid = pcid.value_or(board_->host_id(channel));
    h.seqid = seqid;
    const size_t header = boardsim::ecpri::body_offset(h.timed);
    // The length field leaves out 4 header bytes and the padding. With an 8-byte header and 80
    // sample bytes it is 84, while the datagram grows from 88 to 96 bytes.
    h.payload_length = static_cast<uint16_t>(header + samples.size() - 4);
    Bytes d(boardsim::ecpri::padded16(header + samples.size()), 0);
    boardsim::ecpri::encode_iq(h, d.data());
    std::copy(samples.begin(), samples.end(), d.begin() + static_cast<long>(header));
    board_->send_raw(board_->iq_port(channel), d);
}

// The count is a snapshot, and a worker may change it as soon as the mutex is released.
uint32_t queued(Queue_ecpkt *q) {
    pthread_mutex_lock(&q->queue_mutex);
    const uint32_t n = q->n_pkt_inq;
    pthread_mutex_unlock(&q->queue_mutex);
    return n;
}

Bytes ramp_bytes(uint64_t first, uint64_t frames) {
    Bytes b(frames * 8);
    for (uint64_t k = 0; k < frames; ++k) {
        const boardsim::RampFrame f = boardsim::ramp_frame(first + k);
        put16(&b[k * 8], f.i0);
        put16(&b[k * 8 + 2], f.q0);
        put16(&b[k * 8 + 4], f.i1);
        put16(&b[k * 8 + 6], f.q1);
    }
    return b;
}

// ---- conversion modes ----

namespace {

// A 16-bit value that every mode carries exactly (floats as value / 32768).
int16_t sample_value(size_t i) {
    // The product wraps into the 16-bit range: index 0 gives 12345, index 3 gives 36102, which
    // becomes -29434. Negative values are therefore covered too.
    return static_cast<int16_t>(i * 7919 + 12345);
}

Bytes pattern_bytes(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    return b;
}

Bytes floats_of(size_t count, size_t first) {
    Bytes b(count * 4);
    for (size_t i = 0; i < count; ++i) {
        // Dividing a 16-bit integer by a power of two is exact in a float, so the round trip can
        // be compared bit by bit.
        const float f = static_cast<float>(sample_value(first + i)) / 32768.0f;
        std::memcpy(&b[i * 4], &f, 4);
    }
    return b;
}

Bytes int16s_of(size_t count, size_t first) {
    Bytes b(count * 2);
    for (size_t i = 0; i < count; ++i) {
        const int16_t v = sample_value(first + i);
        std::memcpy(&b[i * 2], &v, 2);
    }
    return b;
}

int16_t float_at(const Bytes &b, size_t i) {
    float f;
    std::memcpy(&f, &b[i * 4], 4);
    return static_cast<int16_t>(std::lrint(f * 32768.0f));
}

int16_t int16_at(const Bytes &b, size_t i) {
    int16_t v;
    std::memcpy(&v, &b[i * 2], 2);
    return v;
}

// Reverses the bytes inside each word: with `word` 4, 01 02 03 04 becomes 04 03 02 01. Bytes of an
// incomplete last word stay zero.
Bytes swapped(const Bytes &in, size_t word) {
    Bytes out(in.size());
    for (size_t i = 0; i + word <= in.size(); i += word) {
        for (size_t k = 0; k < word; ++k) {
            out[i + k] = in[i + word - 1 - k];
        }
    }
    return out;
}

void put_sample(Bytes &wire, size_t index, int16_t v) {
    put16(&wire[index * 2], static_cast<uint16_t>(v));
}

// Two planes of I/Q pairs to frames I0 Q0 I1 Q1.
template <class Get>
Bytes frames_from_planes(const Bytes &p0, const Bytes &p1, size_t frames, Get get) {
    Bytes wire(frames * 8);
    // Each plane gives two values per frame: frame 2 takes values 4 and 5 of both planes and fills
    // wire samples 8 to 11.
    for (size_t k = 0; k < frames; ++k) {
        put_sample(wire, 4 * k, get(p0, 2 * k));
        put_sample(wire, 4 * k + 1, get(p0, 2 * k + 1));
        put_sample(wire, 4 * k + 2, get(p1, 2 * k));
        put_sample(wire, 4 * k + 3, get(p1, 2 * k + 1));
    }
    return wire;
}

uint32_t same(uint32_t p) {
    return p;
}
// A 2-byte wire sample becomes a 4-byte float in a single buffer, hence twice the wire size.
uint32_t twice(uint32_t p) {
    return p * 2;
}
// Each of the two buffers holds one channel at the wire's own sample size, hence half the wire
// size.
uint32_t half(uint32_t p) {
    return p / 2;
}

std::vector<Bytes> one_pattern(uint32_t p) {
    return {pattern_bytes(p)};
}
std::vector<Bytes> two_float_planes(uint32_t p) {
    return {floats_of(p / 4, 0), floats_of(p / 4, 1u << 20)};
}
std::vector<Bytes> one_float_buffer(uint32_t p) {
    return {floats_of(p / 2, 0)};
}
std::vector<Bytes> two_int16_planes(uint32_t p) {
    return {int16s_of(p / 4, 0), int16s_of(p / 4, 1u << 20)};
}

Bytes wire_raw(const std::vector<Bytes> &c) {
    return c[0];
}
Bytes wire_sc16(const std::vector<Bytes> &c) {
    return swapped(c[0], 2);
}
Bytes wire_sc32(const std::vector<Bytes> &c) {
    return swapped(c[0], 4);
}
Bytes wire_sc64(const std::vector<Bytes> &c) {
    return swapped(c[0], 8);
}
Bytes wire_fc32x2(const std::vector<Bytes> &c) {
    return frames_from_planes(c[0], c[1], c[0].size() / 8, float_at);
}
Bytes wire_fc32x1(const std::vector<Bytes> &c) {
    Bytes wire(c[0].size() / 2);
    for (size_t i = 0; i < wire.size() / 2; ++i) {
        put_sample(wire, i, float_at(c[0], i));
    }
    return wire;
}
Bytes wire_sc16x2(const std::vector<Bytes> &c) {
    return frames_from_planes(c[0], c[1], c[0].size() / 4, int16_at);
}

}  // namespace

// The table is built on the first call and lives to the end of the process, so the reference stays
// valid.
const std::vector<ModeInfo> &all_modes() {
    static const std::vector<ModeInfo> modes = {
        {RAW8X1, "RAW8X1", 1, same, one_pattern, wire_raw},
        {SC16X1, "SC16X1", 1, same, one_pattern, wire_sc16},
        {SC32X1, "SC32X1", 1, same, one_pattern, wire_sc32},
        {SC64X1, "SC64X1", 1, same, one_pattern, wire_sc64},
        {FC32X2, "FC32X2", 2, same, two_float_planes, wire_fc32x2},
        {FC32X1, "FC32X1", 1, twice, one_float_buffer, wire_fc32x1},
        {SC16X2, "SC16X2", 2, half, two_int16_planes, wire_sc16x2},
    };
    return modes;
}

// The pointers refer into the caller's vectors, which must outlive this object and not be resized;
// at least one buffer is required.
CallerBuffers::CallerBuffers(std::vector<Bytes> &bufs) {
    ptrs[0] = bufs[0].data();
    ptrs[1] = bufs.size() > 1 ? bufs[1].data() : nullptr;
}

WorkerThread::WorkerThread(void *(*body)(void *), void *arg) {
    pthread_create(&id_, nullptr, body, arg);
}

WorkerThread::~WorkerThread() {
    cancel_and_join();
}

// `joined_` makes a second call harmless, so a test may end the thread early and the destructor
// then does nothing. Cancelling takes effect by default only at a cancellation point, and the join
// waits for that.
void WorkerThread::cancel_and_join() {
    if (!joined_) {
        pthread_cancel(id_);
        pthread_join(id_, nullptr);
        joined_ = true;
    }
}

}  // namespace st
