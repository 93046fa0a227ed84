// Demo steps: board registers over Etherbone and channel-core registers through real-time
// control.
#include <stdio.h>

#include "demo_board_access.h"
#include "demo_console.h"
#include "demo_runtime_steps.h"

namespace demo {

namespace {

constexpr uint32_t kScratch = 0x4;
constexpr uint32_t kIdentifier = 0x3000;
constexpr uint16_t kCore = 0xBAD0;
constexpr uint32_t kRadioRxCmd = 0x214;
constexpr uint32_t kFlowCtrlBytesPerRsp = 0x4C;

void print_access(const char *what, uint32_t addr, const rtc_reg_st &r) {
    say("  %-10s 0x%05X: status %u, data 0x%08X\n", what, addr, r.status, r.data);
}

}  // namespace

bool etherbone_registers(Context &ctx) {
    xports_st *ctr = &ctx.drv->ctr_xports;
    char text[16] = {};
    for (int i = 0; i < 15; ++i) {
        text[i] = static_cast<char>(mboardaxil_readl(ctr, kIdentifier + 4 * i) & 0xFF);
    }
    say("  identifier starts \"%s\"\n", text);
    mboardaxil_writel(ctr, kScratch, 0x12345678);
    const uint32_t back = mboardaxil_readl(ctr, kScratch);
    say("  scratch written 0x12345678, read back 0x%08X\n", back);
    return back == 0x12345678;
}

bool rtc_registers(Context &ctx) {
    channel_st *ch = &ctx.drv->block_node.channel[0];
    rtc_reg_st send{};
    send.dstid = kCore;
    send.addr = kFlowCtrlBytesPerRsp;
    send.data = 0x80002000;
    const rtc_reg_st w = rtc_master_reg_write(ch, &send);
    print_access("write", send.addr, w);
    const rtc_reg_st r = rtc_master_reg_read(ch, &send);
    print_access("read", send.addr, r);
    send.addr = kRadioRxCmd;
    send.data = 0;
    const rtc_reg_st wr = rtc_master_reg_write_read(ch, &send);
    print_access("write-read", send.addr, wr);
    say("  the board's core holds 0x%08X at 0x%X\n", board().core(0).peek(kFlowCtrlBytesPerRsp),
        kFlowCtrlBytesPerRsp);
    return w.status == 0 && r.status == 0 && r.data == 0x80002000 && wr.status == 0;
}

}  // namespace demo
