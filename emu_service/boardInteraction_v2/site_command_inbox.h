// The backend's commands on their way from the socket to the command receiver. A reader
// thread of its own takes every datagram off the socket as it comes and drops those from other
// addresses, so that while a command is carried out (with its 200 ms waits) a flood from
// elsewhere cannot fill the socket's buffer and push the backend's commands out; the backend's
// commands wait here in the order they came.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <deque>

#include "site_datagrams.h"

namespace emu {

struct ReceivedCommand {
    uint8_t bytes[EMU_COMMAND_BYTES];  // zero-padded
    size_t len;                        // bytes received, at most EMU_COMMAND_BYTES
};

class CommandInbox {
  public:
    // Commands kept at most; beyond them the backend's newest are dropped with a line.
    static constexpr size_t kCapacity = 4096;

    CommandInbox();
    ~CommandInbox();  // only once no thread uses it: the daemon's lives for the process
    CommandInbox(const CommandInbox &) = delete;
    CommandInbox &operator=(const CommandInbox &) = delete;

    // Starts the reader thread on sockfd; false when it cannot be started.
    bool start();
    // The oldest command waiting, blocking until there is one.
    ReceivedCommand take();

  private:
    static void *reader(void *self);
    void put(const ReceivedCommand &cmd);

    pthread_mutex_t mu_;
    pthread_cond_t arrived_;
    std::deque<ReceivedCommand> queue_;
    pthread_t reader_{};
};

}  // namespace emu
