// Hand-over of packets between the driver's threads through the shared queues, and the
// packet and channel look-ups that the workers share.
#pragma once

#include <chrono>

#include "ecpri_dev_type.h"

namespace ecpri {

// Copies the front packet out and removes it; the queue must not be empty. No lock.
ecpri_pkt_t pop_front(Queue_ecpkt *q);

// Frees the sample buffer of an IQ packet; other packets own no buffer.
void free_sample_buffer(const ecpri_pkt_t &pkt);

// Empties a queue, freeing the sample buffers of its IQ packets. No lock.
void drain_queue(Queue_ecpkt *q);

// Appends a packet to a shared queue under its mutex and signals its consumer.
void post_packet(Queue_ecpkt *q, const ecpri_pkt_t &pkt);

// A consumer's look for a packet before it blocks on the queue's condition: spins at most
// `budget` (on machines with cores to spare) until the queue's front is set, so that a hand-off
// that comes meanwhile costs no wake-up. Only a hint: the consumer tests the queue again under
// its mutex. True when a packet was seen.
bool spin_until_queued(const Queue_ecpkt *q, std::chrono::microseconds budget);

// How long a consumer that was woken early spins for the packet that is on its way: a wake-up
// takes about as long as the hand-off it overlaps.
inline constexpr std::chrono::microseconds kEarlyWakeSpin{100};

// Wakes a queue's consumer ahead of a packet that is on its way to it (a request whose
// acknowledgement will come, a request being handed on), so that the consumer's wake-up
// overlaps the steps before; the consumer, finding nothing yet, spins for the packet a short
// while (kEarlyWakeSpin) and then waits again.
void wake_consumer_early(Queue_ecpkt *q);

// The consumer's step on a shared queue: waits while the queue is empty and takes its oldest
// packet. False, with nothing taken, once the driver's run flag is cleared.
bool take_packet(Queue_ecpkt *q, const ecpri_driver_st &drv, ecpri_pkt_t *out);

// Index of the first configured channel whose host endpoint id is `id`, or -1.
int channel_of(const ecpri_driver_st &drv, uint16_t id);

// The record of the configured channel with the index of `ch` in the driver object of `ch`,
// or none when that index is not a configured channel's.
channel_st *indexed_channel(const channel_st &ch);

}  // namespace ecpri
