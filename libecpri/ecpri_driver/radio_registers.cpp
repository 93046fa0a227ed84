// Register access of a channel core's radio and shared register spaces: 32-bit and 64-bit
// reads and writes through the real-time-control master, on the core's RX or TX id.
#include "channel_core_access.h"
#include "ecpri_driver.h"

namespace {

using ecpri::core::Side;

constexpr int kAccessFailed = -10;

Side side_of(uint8_t tx_nrx_chn) {
    return tx_nrx_chn == 1 ? Side::Tx : Side::Rx;
}

// One untimed 32-bit access at `base` + addr; the caller's word is sent with reads too and
// replaced only by a successful result.
int access32(channel_st *ch, uint32_t base, uint32_t addr, uint32_t *data, uint8_t tx_nrx_chn,
             uint8_t opcode) {
    rtc_reg_st req{};
    req.dstid = ecpri::core::core_id(*ch, side_of(tx_nrx_chn));
    req.addr = base + addr;
    req.data = *data;
    const rtc_reg_st res = opcode == ECPRI_RTC_OP_READ ? rtc_master_reg_read(ch, &req)
                                                       : rtc_master_reg_write(ch, &req);
    if (res.status != 0) {
        return kAccessFailed;
    }
    *data = res.data;
    return 0;
}

// A 64-bit register: the low word at addr, the high word at addr + 4.
int access64(channel_st *ch, uint32_t addr, uint64_t *data, uint8_t tx_nrx_chn, uint8_t opcode) {
    uint32_t low = static_cast<uint32_t>(*data);
    uint32_t high = static_cast<uint32_t>(*data >> 32);
    const uint32_t base = ecpri::core::kRadioBase;
    if (access32(ch, base, addr, &low, tx_nrx_chn, opcode) != 0 ||
        access32(ch, base, addr + 4, &high, tx_nrx_chn, opcode) != 0) {
        return kAccessFailed;
    }
    *data = uint64_t{high} << 32 | low;
    return 0;
}

}  // namespace

extern "C" {

int ecradio_read_radio(channel_st *driver_channel_ptnr, uint32_t addr, uint32_t *data,
                       uint8_t tx_nrx_chn) {
    return access32(driver_channel_ptnr, ecpri::core::kRadioBase, addr, data, tx_nrx_chn,
                    ECPRI_RTC_OP_READ);
}

int ecradio_write_radio(channel_st *driver_channel_ptnr, uint32_t addr, uint32_t *data,
                        uint8_t tx_nrx_chn) {
    return access32(driver_channel_ptnr, ecpri::core::kRadioBase, addr, data, tx_nrx_chn,
                    ECPRI_RTC_OP_WRITE);
}

int ecradio_read_shared(channel_st *driver_channel_ptnr, uint32_t addr, uint32_t *data,
                        uint8_t tx_nrx_chn) {
    return access32(driver_channel_ptnr, ecpri::core::kSharedBase, addr, data, tx_nrx_chn,
                    ECPRI_RTC_OP_READ);
}

int ecradio_write_shared(channel_st *driver_channel_ptnr, uint32_t addr, uint32_t *data,
                         uint8_t tx_nrx_chn) {
    return access32(driver_channel_ptnr, ecpri::core::kSharedBase, addr, data, tx_nrx_chn,
                    ECPRI_RTC_OP_WRITE);
}

int ecradio_read_radio_64(channel_st *driver_channel_ptnr, uint32_t addr, uint64_t *data,
                          uint8_t tx_nrx_chn) {
    return access64(driver_channel_ptnr, addr, data, tx_nrx_chn, ECPRI_RTC_OP_READ);
}

int ecradio_write_radio_64(channel_st *driver_channel_ptnr, uint32_t addr, uint64_t *data,
                           uint8_t tx_nrx_chn) {
    return access64(driver_channel_ptnr, addr, data, tx_nrx_chn, ECPRI_RTC_OP_WRITE);
}

}  // extern "C"
