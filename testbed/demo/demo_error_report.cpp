// Demo step: the board reports a TX error by writing to a host register; the driver's slave
// worker stores it, runs the registered callback and acknowledges the write.
#include <stdio.h>
#include <time.h>

#include <chrono>

#include "demo_board_access.h"
#include "demo_console.h"
#include "demo_runtime_steps.h"
#include "timespec.h"

namespace demo {

namespace {

constexpr uint32_t kTxReport = 0xB27EC;
constexpr uint32_t kNewData = 1;
constexpr uint32_t kCallOnWrite = 4;

void *print_tx_report(void *channel, uint32_t data, uint64_t time_stamp) {
    const auto *ch = static_cast<const channel_st *>(channel);
    say("  callback: channel %d TX report 0x%08X (code 0x%02X) at time %llu\n", ch->channel_index,
        data, data & 0xFF, static_cast<unsigned long long>(time_stamp));
    return nullptr;
}

}  // namespace

bool error_report(Context &ctx) {
    channel_st *ch = &ctx.drv->block_node.channel[0];
    rtc_reg_st reg{};
    reg.addr = kTxReport;
    reg.flags = kCallOnWrite;
    reg.rtc_handler = print_tx_report;
    if (rtc_slave_add_dbreg(ch, reg) != 0) {
        return false;
    }
    const uint16_t seq = board().reports().send_tx(0, 0x02, 0x1234);
    say("  board sent a TX report with sequence number %u\n", seq);

    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline = timespec_add(deadline, timespec_from_ms(1000));
    const int rc = rtc_slave_read_dbreg_blk(ch, &reg, kCallOnWrite | kNewData, deadline);
    say("  host register 0x%X holds 0x%08X\n", kTxReport, reg.data);

    const bool acked = board().reports().wait_acks(1, std::chrono::seconds(1));
    const auto ack = board().reports().ack_for(seq);
    say("  board received %s\n", ack ? "the host's acknowledgement" : "no acknowledgement");
    return rc == 0 && acked && ack.has_value() && ack->status == 0;
}

}  // namespace demo
