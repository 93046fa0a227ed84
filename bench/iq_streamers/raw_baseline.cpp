/*
 * Measures plain loopback UDP in two ways: a paced flood between two threads, and a count of what
 * an unread socket keeps in its receive buffer. In the flood the calling thread sends batches
 * while a second thread drains them. They share an atomic count of received datagrams, which the
 * sender subtracts from its own count to see whether another batch fits the window. A stop flag
 * then ends the receiver, and its CPU time is read after the join.
 */
#include "raw_baseline.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace iqbench {

namespace {

constexpr uint16_t kPort = 6100;
constexpr uint16_t kHoldPort = 6101;
// Datagrams per sendmmsg or recvmmsg call. raw_loopback() needs a window of at least this many,
// since it sends when a whole batch fits.
constexpr unsigned kBatch = 64;
constexpr int kBufferBytes = 750000;

sockaddr_in address(const std::string &ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(ip.c_str());
    return a;
}

int bound_socket(const std::string &ip, uint16_t port = kPort) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kBufferBytes, sizeof(kBufferBytes));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kBufferBytes, sizeof(kBufferBytes));
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const sockaddr_in me = address(ip, port);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&me), sizeof(me)) != 0) {
        close(fd);
        throw std::runtime_error("raw baseline: cannot bind " + ip);
    }
    return fd;
}

}  // namespace

RawResult raw_loopback(const std::string &sender_ip, const std::string &receiver_ip, size_t size,
                       double seconds, unsigned window) {
    const int tx = bound_socket(sender_ip);
    const int rx = bound_socket(receiver_ip);
    sockaddr_in to = address(receiver_ip, kPort);
    std::atomic<uint64_t> received{0};
    std::atomic<bool> stop{false};
    RawResult r;
    // A plain double is enough: the receiver writes it as its last step and the caller reads it
    // after join().
    double receiver_cpu = 0;

    std::thread receiver([&] {
        const double cpu0 = this_thread_cpu_seconds();
        std::vector<std::vector<unsigned char>> bufs(kBatch, std::vector<unsigned char>(8192));
        mmsghdr msgs[kBatch];
        iovec iov[kBatch];
        while (!stop.load(std::memory_order_relaxed)) {
            // recvmmsg writes lengths and flags back into the headers, so they are rebuilt before
            // the next call.
            std::memset(msgs, 0, sizeof(msgs));
            for (unsigned k = 0; k < kBatch; ++k) {
                iov[k] = {bufs[k].data(), bufs[k].size()};
                msgs[k].msg_hdr.msg_iov = &iov[k];
                msgs[k].msg_hdr.msg_iovlen = 1;
            }
            // On an empty socket this returns -1 at once and the loop spins, so the receiver's CPU
            // time includes its idle polling.
            const int n = recvmmsg(rx, msgs, kBatch, MSG_DONTWAIT, nullptr);
            if (n > 0) {
                received.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
            }
        }
        receiver_cpu = this_thread_cpu_seconds() - cpu0;
    });

    std::vector<unsigned char> datagram(size, 0x5A);
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    const double sender_cpu0 = this_thread_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const uint64_t ahead = r.sent - received.load(std::memory_order_relaxed);
        // With a window of 64, a batch goes out at 0 ahead (0 + 64 = 64) but waits at 1 ahead
        // (65), so the receiver must have taken the whole previous batch.
        if (ahead + kBatch > window) {
            std::this_thread::yield();
            continue;
        }
        std::memset(msgs, 0, sizeof(msgs));
        for (unsigned k = 0; k < kBatch; ++k) {
            iov[k] = {datagram.data(), datagram.size()};
            msgs[k].msg_hdr.msg_iov = &iov[k];
            msgs[k].msg_hdr.msg_iovlen = 1;
            msgs[k].msg_hdr.msg_name = &to;
            msgs[k].msg_hdr.msg_namelen = sizeof(to);
        }
        const int n = sendmmsg(tx, msgs, kBatch, 0);
        if (n > 0) {
            // The kernel may accept part of a batch, so the count grows by what it took; a failed
            // call adds nothing.
            r.sent += static_cast<uint64_t>(n);
        }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Read before the receiver is stopped, so datagrams still queued at this moment stay out of
    // the rate.
    r.received = received.load();
    const double sender_cpu = this_thread_cpu_seconds() - sender_cpu0;
    stop = true;
    receiver.join();
    r.cpu_seconds = sender_cpu + receiver_cpu;
    close(tx);
    close(rx);
    return r;
}

size_t datagrams_held(const std::string &ip, int effective_bytes, size_t size) {
    const int rx = bound_socket(ip, kHoldPort);
    const int tx = socket(AF_INET, SOCK_DGRAM, 0);
    const int asked = effective_bytes / 2;  // the kernel doubles what it is asked for
    // The forced form may exceed the system's limit but needs privilege; without it the ordinary
    // request applies, capped by that limit.
    if (setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof(asked)) != 0) {
        setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &asked, sizeof(asked));
    }
    const sockaddr_in to = address(ip, kHoldPort);
    const std::vector<unsigned char> datagram(size, 0x5A);
    // Far more than any buffer of a few megabytes holds; loopback delivers each at once.
    for (int k = 0; k < 2000; ++k) {
        sendto(tx, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to),
               sizeof(to));
    }
    std::vector<unsigned char> buf(size);
    size_t held = 0;
    // Nothing read during the sends, so what comes out now is what the buffer kept. `size` must be
    // above 0: an empty datagram reads as 0 and would end the count.
    while (recv(rx, buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
        ++held;
    }
    close(tx);
    close(rx);
    return held;
}

}  // namespace iqbench
