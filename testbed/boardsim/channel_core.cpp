#include "board_sim.h"

namespace boardsim {

ChannelCore::ChannelCore(uint16_t id) : id_(id) {
    // Responses on, one per 8,192 bytes, until the host programs the sink.
    regs_.set_default(kSrFlowCtrlBytesPerRsp, 0x80000000u | 8192u);
}

void ChannelCore::set_write_ack_hook(std::function<uint32_t(uint32_t, uint32_t)> hook) {
    std::lock_guard lock(ack_hook_mu_);
    write_ack_hook_ = std::move(hook);
}

void ChannelCore::set_ack_status_hook(AckStatusHook hook) {
    std::lock_guard lock(ack_hook_mu_);
    ack_status_hook_ = std::move(hook);
}

std::optional<uint8_t> ChannelCore::ack_status_for(const CoreAccess &access) const {
    std::lock_guard lock(ack_hook_mu_);
    if (ack_status_hook_) {
        return ack_status_hook_(access);
    }
    return ack_status();
}

uint32_t ChannelCore::apply(const CoreAccess &access) {
    log_.push(access);
    switch (access.opcode) {
        case 1: {  // write: the acknowledgement carries the written value
            regs_.write(access.addr, access.data);
            std::lock_guard lock(ack_hook_mu_);
            return write_ack_hook_ ? write_ack_hook_(access.addr, access.data) : access.data;
        }
        case 2:  // read
            return regs_.read(access.addr);
        case 3:  // write-read: the value after the write
            regs_.write(access.addr, access.data);
            return regs_.read(access.addr);
        default:
            return access.data;
    }
}

}  // namespace boardsim
