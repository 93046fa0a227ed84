/*
 * Plays the PCIe board inside the process, behind hooks for the C library's file calls. Each hook
 * takes the board lock, passes the call to the current Board and turns a negative error number
 * into errno. The board's DMA memory is a memory file: opening the device duplicates its
 * descriptor, and mappings are made from that. Transfers need a claim on their direction, and
 * directions are named from the board's side: the writer fills what the host reads, the reader
 * fetches what the host writes. Register, flash and ICAP accesses are also recorded as they
 * happen.
 */
#include "board.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "rrupcie_ioctl.h"
#include "stub_hooks.h"

namespace rrupcie_stub {

namespace {

// Guards the board pointer and the board's state. It is not recursive, so code that holds it must
// not call one of the hooks at the end, which lock it again.
std::mutex g_mutex;
std::condition_variable g_changed;
Board *g_board = nullptr;  // never destroyed at exit: hooks may still run then

constexpr uint32_t kReloadAddress = 4;
constexpr uint32_t kReloadCommand = 0xF;
constexpr int kMaxShiftBits = 40;

// Chip select is active low: bit 0 set means that the flash is not selected.
uint32_t released_chip_select() {
    return 1;
}

}  // namespace

std::unique_lock<std::mutex> board_lock() {
    return std::unique_lock<std::mutex>(g_mutex);
}

// Creates the board with default settings on first use. It takes no lock, so the caller must hold
// board_lock() here and for as long as it uses the reference, because replace_board deletes the
// object.
Board &board() {
    if (g_board == nullptr) {
        g_board = new Board(Settings{});
    }
    return *g_board;
}

std::condition_variable &board_changed() {
    return g_changed;
}

// The caller holds the lock. The old board goes first, so that its destructor takes the device
// mark off its descriptors before the new one exists. The mapping count restarts at 0 because the
// new board knows none of the old mappings.
void replace_board(const Settings &settings) {
    delete g_board;
    g_board = new Board(settings);
    rrupcie_hooks_set_device_path(settings.path.c_str());
    rrupcie_hooks_set_mapping_count(0);
}

Board::Memory Board::make_memory(uint64_t rx_offset) {
    Memory m;
    // Two regions share the file, one from 0 and one from rx_offset. The second is at least a ring
    // long and at least as long as the first: if rx_offset exceeds kRingBytes, the file is twice
    // rx_offset.
    m.size = static_cast<size_t>(rx_offset + std::max(rx_offset, kRingBytes));
    m.fd = memfd_create("rrupcie_stub", MFD_CLOEXEC);
    if (m.fd < 0 || ftruncate(m.fd, static_cast<off_t>(m.size)) != 0) {
        throw std::runtime_error("rrupcie stub: no memory file");
    }
    void *p = rrupcie_real_mmap(nullptr, m.size, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd, 0);
    if (p == MAP_FAILED) {
        throw std::runtime_error("rrupcie stub: memory file not mapped");
    }
    m.base = static_cast<uint8_t *>(p);
    return m;
}

Board::Board(const Settings &s)
    : settings(s),
      engine(nullptr, nullptr),
      flash(kFlashSize, kDefaultJedecId),
      memory_(make_memory(s.rx_offset)) {
    // The engine needs addresses inside memory_, so it is constructed empty and gets them here,
    // once the mapping exists.
    engine = DmaEngine(memory_.base, memory_.base + s.rx_offset);
    reset_registers();
}

Board::~Board() {
    for (int fd : files_) {
        rrupcie_hooks_mark_device_fd(fd, 0);  // left open: no longer the device's
    }
    rrupcie_real_munmap(memory_.base, memory_.size);
    rrupcie_real_close(memory_.fd);
}

void Board::reset_registers() {
    registers.clear();
    // Set again after the clear so that the register agrees with the flash, which is released
    // below. A value of 0 would mean selected.
    registers[kChipSelectRegister] = released_chip_select();
    flash.release();
}

// ---- Files ----

int Board::open_file(int flags) {
    if (open_error != 0) {
        return -open_error;
    }
    // A duplicate of the memory file's descriptor is a real descriptor that can be mapped, and all
    // open files share the same memory. Close-on-exec follows the caller's flag.
    const int fd = fcntl(memory_.fd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
    if (fd < 0) {
        return -errno;
    }
    // Descriptors at or above the hooks' limit cannot be marked as the device's, so the open fails
    // as if the process had run out of them.
    if (fd >= RRUPCIE_HOOKS_MAX_FDS) {
        rrupcie_real_close(fd);
        return -EMFILE;
    }
    files_.insert(fd);
    rrupcie_hooks_mark_device_fd(fd, 1);
    return fd;
}

// Closing a file gives up its claims and stops the directions it held.
void Board::close_file(int fd) {
    if (reader_owner == fd) {
        reader_owner = -1;
        engine.state().reader.enabled = false;
        ++claims_dropped_by_close;
    }
    if (writer_owner == fd) {
        writer_owner = -1;
        engine.state().writer.enabled = false;
        ++claims_dropped_by_close;
    }
    files_.erase(fd);
    rrupcie_hooks_mark_device_fd(fd, 0);
}

// ---- Mappings ----

void *Board::map(void *addr, size_t len, int prot, int flags, int fd, off_t offset, int *err) {
    const uint64_t off = static_cast<uint64_t>(offset);
    // A mapping must start at one of the two regions. A negative offset becomes a huge unsigned
    // value and is turned down here too.
    if (len == 0 || (off != 0 && off != settings.rx_offset) || off + len > memory_.size) {
        *err = EINVAL;
        return MAP_FAILED;
    }
    // Injects one failure. Calls are counted only while this is armed: with a count of 0 and a
    // setting of 2, two mappings succeed, the third gets ENOMEM, and -1 disarms it.
    if (mmap_fail_after >= 0 && mmaps_seen_++ == mmap_fail_after) {
        mmap_fail_after = -1;
        *err = ENOMEM;
        return MAP_FAILED;
    }
    void *p = rrupcie_real_mmap(addr, len, prot, flags, fd, offset);
    if (p == MAP_FAILED) {
        *err = errno;
        return MAP_FAILED;
    }
    mappings[reinterpret_cast<uintptr_t>(p)] = len;
    rrupcie_hooks_set_mapping_count(mappings.size());
    return p;
}

// Keeps the mapping table in step with the host and ignores addresses that do not start a known
// mapping. A wrong length counts as a mismatch. Unmapping 4096 of 8192 bytes leaves the entry in
// place, while a length of 8192 or more removes it.
void Board::unmapping(void *addr, size_t len) {
    const auto it = mappings.find(reinterpret_cast<uintptr_t>(addr));
    if (it == mappings.end()) {
        return;
    }
    if (it->second != len) {
        ++unmap_mismatches;
    }
    if (len >= it->second) {
        mappings.erase(it);
    }
    rrupcie_hooks_set_mapping_count(mappings.size());
}

// ---- Library buffers ----

ssize_t Board::read_buffers(int fd, void *buf, size_t len) {
    // The host reads what the board's writer produced, so the claim needed is the writer's.
    if (writer_owner != fd) {
        return -EPERM;
    }
    if (len < kBufferSize) {
        return -EINVAL;
    }
    if (transfer_error != 0) {
        return -transfer_error;
    }
    // Lets the engine catch up first, so that buffers it can fill by now are included in this
    // read.
    engine.run();
    const size_t n = engine.host_reads(static_cast<uint8_t *>(buf), len / kBufferSize);
    // Only whole buffers move: room for two and a half takes at most two. An empty ring gives
    // EAGAIN, since a result of 0 would look like end of file.
    return n == 0 ? -EAGAIN : static_cast<ssize_t>(n * kBufferSize);
}

// Mirror of read_buffers: needs the reader claim, takes whole buffers only, and reports a full
// ring as EAGAIN.
ssize_t Board::write_buffers(int fd, const void *buf, size_t len) {
    if (reader_owner != fd) {
        return -EPERM;
    }
    if (len < kBufferSize) {
        return -EINVAL;
    }
    if (transfer_error != 0) {
        return -transfer_error;
    }
    const size_t n = engine.host_writes(static_cast<const uint8_t *>(buf), len / kBufferSize);
    return n == 0 ? -EAGAIN : static_cast<ssize_t>(n * kBufferSize);
}

// Readiness for poll: input depends on the writer claim and output on the reader claim, so a file
// without claims is never ready. Events the caller did not ask for are masked out.
short Board::ready_events(int fd, short requested) {
    engine.run();
    short ready = 0;
    if (writer_owner == fd && engine.host_can_read()) {
        ready |= POLLIN;
    }
    if (reader_owner == fd && engine.host_can_write()) {
        ready |= POLLOUT;
    }
    return static_cast<short>(ready & requested);
}

// ---- Requests ----

bool Board::request_fails(unsigned long code, int *err) {
    // With after = 2, two requests of this code pass and the third fails. Other codes do not use
    // up the count, because the comparison stops before the decrement. Clearing the code makes the
    // fault happen once.
    if (request_fault.code != code || request_fault.after-- > 0) {
        return false;
    }
    request_fault.code = 0;
    *err = request_fault.err;
    return true;
}

int Board::request(int fd, unsigned long code, void *arg) {
    // Counted before the fault check, so requests made to fail are included.
    ++request_counts[code];
    int err = 0;
    if (request_fails(code, &err)) {
        return -err;
    }
    switch (code) {
        case RRUPCIE_IOCTL_REG:
            return register_access(arg);
        case RRUPCIE_IOCTL_FLASH:
            return flash_shift(arg);
        case RRUPCIE_IOCTL_ICAP:
            return icap_write(arg);
        case RRUPCIE_IOCTL_LOCK:
            return claim(fd, arg);
        case RRUPCIE_IOCTL_MMAP_DMA_INFO: {
            auto *m = static_cast<rrupcie_ioctl_mmap_dma_info *>(arg);
            *m = {0, kBufferSize, kRingBuffers, settings.rx_offset, kBufferSize, kRingBuffers};
            return 0;
        }
        case RRUPCIE_IOCTL_DMA_INFO: {
            auto *m = static_cast<rrupcie_ioctl_dma_info *>(arg);
            const uint64_t *c = packet_counters;
            *m = {c[0], c[1], c[2], c[3], c[4], c[5]};
            return 0;
        }
        case RRUPCIE_IOCTL_DMA_READ_CHANNEL_SELECT:
            engine.state().read_channel = static_cast<rrupcie_ioctl_dma_update *>(arg)->mode;
            return 0;
        case RRUPCIE_IOCTL_DMA_WRITE_CHANNEL_SELECT:
            engine.state().write_channel = static_cast<rrupcie_ioctl_dma_update *>(arg)->mode;
            return 0;
        default:
            return dma_request(fd, code, arg);
    }
}

int Board::dma_request(int fd, unsigned long code, void *arg) {
    int rc = 0;
    switch (code) {
        case RRUPCIE_IOCTL_DMA:
            engine.state().loopback = static_cast<rrupcie_ioctl_dma *>(arg)->loopback_enable != 0;
            break;
        case RRUPCIE_IOCTL_DMA_WRITER:
            rc = writer_request(fd, arg);
            break;
        case RRUPCIE_IOCTL_DMA_READER:
            rc = reader_request(fd, arg);
            break;
        case RRUPCIE_IOCTL_MMAP_DMA_WRITER_UPDATE:
            if (writer_owner != fd) {
                return -EPERM;
            }
            // Only stores the host's progress through the mapped ring. The engine acts on it at
            // its next run, for example in a writer request or a poll.
            engine.state().writer.sw_count =
                static_cast<rrupcie_ioctl_mmap_dma_update *>(arg)->sw_count;
            break;
        case RRUPCIE_IOCTL_MMAP_DMA_READER_UPDATE:
            if (reader_owner != fd) {
                return -EPERM;
            }
            engine.state().reader.sw_count =
                static_cast<rrupcie_ioctl_mmap_dma_update *>(arg)->sw_count;
            break;
        default:
            return -ENOTTY;
    }
    return rc;
}

// The argument goes both ways: settings are taken from it and applied, the engine runs with them,
// and only then are the counters copied back, so the caller sees the effect of its own request.
int Board::writer_request(int fd, void *arg) {
    if (writer_owner != fd) {
        return -EPERM;
    }
    auto *m = static_cast<rrupcie_ioctl_dma_writer *>(arg);
    Direction &w = engine.state().writer;
    w.loop_progn = m->loop_progn;
    w.enabled = m->enable != 0;
    engine.run();
    m->hw_count = w.hw_count;
    m->sw_count = w.sw_count;
    m->drop_count = engine.state().writer_drop_count;
    m->wr_timestamp = engine.writer_timestamp();
    return 0;
}

int Board::reader_request(int fd, void *arg) {
    if (reader_owner != fd) {
        return -EPERM;
    }
    auto *m = static_cast<rrupcie_ioctl_dma_reader *>(arg);
    Direction &r = engine.state().reader;
    r.loop_progn = m->loop_progn;
    r.enabled = m->enable != 0;
    engine.run();
    m->hw_count = r.hw_count;
    m->sw_count = r.sw_count;
    m->rd_timestamp = engine.reader_timestamp();
    return 0;
}

// Releases first, then grants the requested directions all together or not at all.
int Board::claim(int fd, void *arg) {
    auto *m = static_cast<rrupcie_ioctl_lock *>(arg);
    if (m->dma_reader_release && reader_owner == fd) {
        reader_owner = -1;
    }
    if (m->dma_writer_release && writer_owner == fd) {
        writer_owner = -1;
    }
    // A direction is no obstacle if it is not requested, has no owner or already belongs to this
    // file.
    const bool reader_free = !m->dma_reader_request || reader_owner < 0 || reader_owner == fd;
    const bool writer_free = !m->dma_writer_request || writer_owner < 0 || writer_owner == fd;
    const bool asks = m->dma_reader_request || m->dma_writer_request;
    uint8_t status = claim_status;
    if (asks && claim_status != 0 && reader_free && writer_free) {
        // A direction claimed afresh starts from an idle engine with empty rings.
        if (m->dma_reader_request && reader_owner != fd) {
            reader_owner = fd;
            engine.state().reader = Direction{};
        }
        if (m->dma_writer_request && writer_owner != fd) {
            writer_owner = fd;
            engine.state().writer = Direction{};
            engine.state().writer_drop_count = 0;
        }
    } else if (asks) {
        // A refusal shows in the status fields only, as the request itself still returns 0. If
        // another file holds the writer, a request for both directions gets neither, but releases
        // made in the same call stay done.
        status = 0;
    }
    m->dma_reader_status = status;
    m->dma_writer_status = status;
    return 0;
}

int Board::register_access(void *arg) {
    auto *m = static_cast<rrupcie_ioctl_reg *>(arg);
    if (m->is_write) {
        bus.push_back({BusEvent::kRegisterWrite, m->addr, m->val});
        // Chip select writes take their own path because the flash must see the change of level,
        // not just the stored value.
        if (m->addr == kChipSelectRegister) {
            chip_select_write(m->val);
        } else {
            registers[m->addr] = m->val;
        }
        return 0;
    }
    const bool unwired =
        m->addr == kChipSelectRegister && settings.chip_select == ChipSelect::kPerShift;
    m->val = unwired ? 0 : registers[m->addr];
    bus.push_back({BusEvent::kRegisterRead, m->addr, m->val});
    return 0;
}

void Board::chip_select_write(uint32_t val) {
    if (settings.chip_select == ChipSelect::kPerShift) {
        return;
    }
    // Read before the register is overwritten, because only a change acts on the flash. Going from
    // 1 to 0 selects it, a second 0 does nothing and so does not break into a running command, and
    // going back to 1 releases it.
    const bool was_selected = (registers[kChipSelectRegister] & 1) == 0;
    const bool selected = (val & 1) == 0;
    registers[kChipSelectRegister] = val;
    if (selected && !was_selected) {
        flash.select();
    } else if (!selected && was_selected) {
        flash.release();
    }
}

int Board::flash_shift(void *arg) {
    auto *m = static_cast<rrupcie_ioctl_flash *>(arg);
    // The length is in bits. The upper limit also keeps the 64-bit shift further down well
    // defined.
    if (m->tx_len <= 0 || m->tx_len > kMaxShiftBits) {
        return -EINVAL;
    }
    bus.push_back({BusEvent::kShift, static_cast<uint32_t>(m->tx_len), m->tx_data});
    // In this mode each shift is a complete flash transaction. In the other, the register decides,
    // and a command can span several shifts while bit 0 stays clear.
    if (settings.chip_select == ChipSelect::kPerShift) {
        flash.select();
        m->rx_data = flash.shift(m->tx_len, m->tx_data);
        flash.release();
    } else if ((registers[kChipSelectRegister] & 1) == 0) {
        m->rx_data = flash.shift(m->tx_len, m->tx_data);
    } else {
        // All ones for the requested length: 8 bits give 0xFF.
        m->rx_data = (uint64_t{1} << m->tx_len) - 1;  // nothing drives the data line
    }
    return 0;
}

int Board::icap_write(void *arg) {
    auto *m = static_cast<rrupcie_ioctl_icap *>(arg);
    icap.push_back({m->addr, m->data});
    // Every write is recorded, but only this pair reloads the board. That resets registers and
    // flash selection, while claims, open files and mappings stay.
    if (m->addr == kReloadAddress && m->data == kReloadCommand) {
        ++reloads;
        reset_registers();
    }
    return 0;
}

}  // namespace rrupcie_stub

// ---- Entry points of the C library hooks ----

using rrupcie_stub::board;
using rrupcie_stub::board_lock;

namespace {

// Board methods return negative error numbers in the kernel's manner; callers of the C library
// expect -1 and errno. So -EAGAIN becomes -1 with errno set to EAGAIN, and other results pass
// unchanged.
template <typename T>
T with_errno(T rc) {
    if (rc < 0) {
        errno = static_cast<int>(-rc);
        return -1;
    }
    return rc;
}

}  // namespace

extern "C" {

int rrupcie_stub_open(int flags) {
    auto lock = board_lock();
    return with_errno(board().open_file(flags));
}

int rrupcie_stub_ioctl(int fd, unsigned long request, void *arg) {
    auto lock = board_lock();
    const int rc = board().request(fd, request, arg);
    // Wakes threads waiting for a change of the board, after failed requests too. They continue
    // once the lock is released on return.
    rrupcie_stub::board_changed().notify_all();
    return with_errno(rc);
}

void *rrupcie_stub_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
    auto lock = board_lock();
    int err = 0;
    void *p = board().map(addr, len, prot, flags, fd, offset, &err);
    // A pointer result cannot carry an error number, so map() hands it back separately. On success
    // errno is left alone.
    if (p == MAP_FAILED) {
        errno = err;
    }
    return p;
}

void rrupcie_stub_unmapping(void *addr, size_t len) {
    auto lock = board_lock();
    board().unmapping(addr, len);
}

ssize_t rrupcie_stub_read(int fd, void *buf, size_t len) {
    auto lock = board_lock();
    const ssize_t rc = board().read_buffers(fd, buf, len);
    rrupcie_stub::board_changed().notify_all();
    return with_errno(rc);
}

ssize_t rrupcie_stub_write(int fd, const void *buf, size_t len) {
    auto lock = board_lock();
    const ssize_t rc = board().write_buffers(fd, buf, len);
    rrupcie_stub::board_changed().notify_all();
    return with_errno(rc);
}

// Only drops the board's records of the file, its claims included; the descriptor itself is not
// closed here.
void rrupcie_stub_closing(int fd) {
    auto lock = board_lock();
    board().close_file(fd);
    rrupcie_stub::board_changed().notify_all();
}

}  // extern "C"
