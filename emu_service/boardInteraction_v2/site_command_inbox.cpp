// The backend's commands between the socket's reader thread and the command receiver.
#include "site_command_inbox.h"

#include <unistd.h>

#include <cstdio>

namespace emu {

namespace {

// Holds a pthread mutex for its scope; a cancelled waiter releases it on the way out.
class MutexHold {
  public:
    explicit MutexHold(pthread_mutex_t &mu) : mu_(mu) { pthread_mutex_lock(&mu_); }
    ~MutexHold() { pthread_mutex_unlock(&mu_); }
    MutexHold(const MutexHold &) = delete;
    MutexHold &operator=(const MutexHold &) = delete;

  private:
    pthread_mutex_t &mu_;
};

}  // namespace

CommandInbox::CommandInbox() {
    pthread_mutex_init(&mu_, nullptr);
    pthread_cond_init(&arrived_, nullptr);
}

CommandInbox::~CommandInbox() {
    pthread_cond_destroy(&arrived_);
    pthread_mutex_destroy(&mu_);
}

bool CommandInbox::start() {
    return pthread_create(&reader_, nullptr, reader, this) == 0;
}

ReceivedCommand CommandInbox::take() {
    MutexHold hold(mu_);
    while (queue_.empty()) {
        pthread_cond_wait(&arrived_, &mu_);
    }
    const ReceivedCommand cmd = queue_.front();
    queue_.pop_front();
    return cmd;
}

void CommandInbox::put(const ReceivedCommand &cmd) {
    MutexHold hold(mu_);
    if (queue_.size() >= kCapacity) {
        fprintf(stderr, "%zu backend commands waiting: command of kind %d dropped\n", queue_.size(),
                cmd.len > 0 ? cmd.bytes[0] : 0);
        return;
    }
    queue_.push_back(cmd);
    pthread_cond_signal(&arrived_);
}

// Takes datagrams off the socket as fast as they come; receive_command drops the strangers'.
void *CommandInbox::reader(void *self) {
    auto *inbox = static_cast<CommandInbox *>(self);
    for (;;) {
        ReceivedCommand cmd{};
        const int n = receive_command(cmd.bytes, nullptr);
        if (n < 0) {
            usleep(100'000);  // the socket failed: do not spin
            continue;
        }
        cmd.len = static_cast<size_t>(n);
        inbox->put(cmd);
    }
    return nullptr;
}

}  // namespace emu
