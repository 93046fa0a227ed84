/*
 * Simulates a serial flash bit by bit. Selecting starts a transaction, shifting collects input
 * bits into bytes while sending the prepared output byte, and the first byte picks the command.
 * Later bytes are address or data, and releasing the chip carries out write enables, erases and
 * programs. The write enable latch, busy state and memory outlive a transaction; the bit, byte and
 * address counters do not.
 */
#include "flash_chip.h"

#include <algorithm>

namespace rrupcie_stub {

namespace {

constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kWriteDisable = 0x04;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kEraseSector = 0xD8;
constexpr uint8_t kProgram = 0x02;
constexpr uint8_t kRead = 0x03;
constexpr uint8_t kReadId = 0x9F;
// Differs from -1 (no command yet) and from all command bytes, so no later branch matches and the
// output stays 0xFF.
constexpr int kIgnored = -2;  // a command given while busy
constexpr uint32_t kSector = 65536;
constexpr uint32_t kPage = 256;
constexpr int kAddressBytes = 3;

bool takes_address(int cmd) {
    return cmd == kEraseSector || cmd == kProgram || cmd == kRead;
}

}  // namespace

FlashChip::FlashChip(uint32_t size, uint32_t jedec_id) : memory_(size, 0xFF), jedec_id_(jedec_id) {}

void FlashChip::fail_page_programs(uint32_t addr, int times) {
    bad_page_ = addr / kPage;
    bad_page_left_ = times;
}

std::vector<uint8_t> FlashChip::contents(uint32_t addr, uint32_t len) const {
    std::vector<uint8_t> out(len);
    for (uint32_t i = 0; i < len; ++i) {
        out[i] = memory_[(addr + i) % memory_.size()];
    }
    return out;
}

void FlashChip::fill(uint32_t addr, const std::vector<uint8_t> &data) {
    for (size_t i = 0; i < data.size(); ++i) {
        memory_[(addr + i) % memory_.size()] = data[i];
    }
}

void FlashChip::set_stuck_bits(uint32_t addr, uint8_t mask) {
    stuck_addr_ = addr;
    stuck_mask_ = mask;
}

bool FlashChip::busy() const {
    // Any of three sources keeps the chip busy: the stuck fault, status polls still owed, or time
    // not yet elapsed.
    return busy_stuck_ || busy_left_ > 0 || std::chrono::steady_clock::now() < busy_until_;
}

uint8_t FlashChip::status() const {
    // Bit 0 is busy and bit 1 the write enable latch, so 3 means both.
    return static_cast<uint8_t>((busy() ? 1 : 0) | (write_enabled_ ? 2 : 0));
}

void FlashChip::select() {
    selected_ = true;
    bit_ = 0;
    in_ = 0;
    out_ = 0xFF;
    bytes_ = 0;
    command_ = -1;
    addr_ = 0;
    page_data_.clear();
}

void FlashChip::release() {
    // A second release without a select must not carry out the command again.
    if (selected_) {
        finish_command();
    }
    selected_ = false;
}

uint64_t FlashChip::shift(int bits, uint64_t tx_word) {
    uint64_t rx = 0;
    for (int i = 0; i < bits; ++i) {
        // At most 40 bits per call, as the shift count would turn negative beyond that. Bit and
        // byte positions persist between calls, so one transaction may span several words.
        const uint8_t mosi = (tx_word >> (39 - i)) & 1;
        // The output byte was prepared when the previous byte ended, so an answer appears one byte
        // after its request.
        const uint8_t miso = (out_ >> (7 - bit_)) & 1;
        rx = rx << 1 | miso;
        in_ = static_cast<uint8_t>(in_ << 1 | mosi);
        if (++bit_ == 8) {
            take_byte(in_);
            bit_ = 0;
            in_ = 0;
        }
    }
    return rx;
}

void FlashChip::take_byte(uint8_t in) {
    if (bytes_ == 0) {
        take_command(in);
    } else {
        take_operand(in);
    }
    ++bytes_;
}

void FlashChip::take_command(uint8_t cmd) {
    command_ = (busy() && cmd != kReadStatus) ? kIgnored : cmd;
    out_ = 0xFF;
    if (command_ == kReadStatus) {
        out_ = status();
    } else if (command_ == kReadId) {
        out_ = static_cast<uint8_t>(jedec_id_ >> 16);
    }
}

void FlashChip::take_operand(uint8_t in) {
    out_ = 0xFF;
    if (command_ == kReadStatus) {
        out_ = status();
    } else if (command_ == kReadId) {
        // The top id byte was loaded with the command; bytes 1 and 2 give shifts 8 and 0, and
        // later ones go negative and read 0xFF.
        const int shift = 16 - 8 * bytes_;
        out_ = shift >= 0 ? static_cast<uint8_t>(jedec_id_ >> shift) : 0xFF;
    } else if (takes_address(command_) && bytes_ <= kAddressBytes) {
        addr_ = (addr_ << 8 | in) & 0xFFFFFF;
        // The third address byte already loads the first data byte, ready for the next eight
        // clocks.
        if (bytes_ == kAddressBytes && command_ == kRead) {
            read_at_ = addr_;
            out_ = memory_[read_at_++ % memory_.size()];
        }
    } else if (command_ == kRead) {
        out_ = memory_[read_at_++ % memory_.size()];
    } else if (command_ == kProgram) {
        page_data_.push_back(in);
    }
}

void FlashChip::finish_command() {
    // True from four bytes on: the command and a complete three-byte address.
    const bool addressed = bytes_ > kAddressBytes;
    switch (command_) {
        case kWriteEnable:
            write_enabled_ = true;
            break;
        case kWriteDisable:
            write_enabled_ = false;
            break;
        case kReadStatus:
            ++status_reads_;
            // Lowered after the status was sent. With one busy poll and no busy time, the first
            // status read after an erase shows busy and the second shows ready.
            busy_left_ = std::max(0, busy_left_ - 1);
            break;
        case kEraseSector:
            if (addressed && write_enabled_) {
                erase_sector();
            }
            break;
        case kProgram:
            if (addressed && write_enabled_) {
                program_page();
            }
            break;
        default:
            break;
    }
}

void FlashChip::erase_sector() {
    // Rounds down to the sector: 0x012345 erases from 0x010000.
    const uint32_t start = addr_ / kSector * kSector;
    std::fill_n(memory_.begin() + start, kSector, 0xFF);
    erased_.push_back(start);
    // Each erase or program uses up the latch, so the next one needs a new write enable.
    write_enabled_ = false;
    busy_left_ = busy_polls_;
    busy_until_ = std::chrono::steady_clock::now() + busy_time_;
}

void FlashChip::program_page() {
    write_enabled_ = false;
    busy_left_ = busy_polls_;
    busy_until_ = std::chrono::steady_clock::now() + busy_time_;
    // A failing program still uses the latch and goes busy, but changes no memory and is not
    // counted.
    if (bad_page_left_ > 0 && addr_ / kPage == bad_page_) {
        --bad_page_left_;
        return;
    }
    const uint32_t page = addr_ / kPage * kPage;
    for (size_t i = 0; i < page_data_.size(); ++i) {
        // Wraps inside the page: four bytes from 0x1FE land at 0x1FE, 0x1FF, 0x100 and 0x101.
        const uint32_t at = page + (addr_ + i) % kPage;
        // Programming can only clear bits: 0xF0 programmed with 0x3C becomes 0x30.
        memory_[at] &= page_data_[i];
        if (stuck_mask_ != 0 && at == stuck_addr_) {
            memory_[at] |= stuck_mask_;
        }
    }
    ++programs_;
}

}  // namespace rrupcie_stub
