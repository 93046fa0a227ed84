// Null pointers handed to the SDR, tunnel and flash calls of the loaded library, on a handle
// started against the simulated board: each call refuses with its error value and one line
// naming the argument, and reaches neither the board's registers nor its channel cores.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ecuart.h"
#include "etherbone_flash.h"
#include "sdr_fixture.h"
#include "stdout_capture.h"

namespace {

using sdrtest::plane_bytes;
using sdrtest::sdr;

// Calls of the library that the SDR call table does not hold, looked up by name; `missing`
// collects the names the library does not export.
template <typename F>
F *exported(const char *name, std::string &missing) {
    auto *f = reinterpret_cast<F *>(sdrtest::library().symbol(name));
    if (f == nullptr) {
        missing += std::string(name) + " ";
    }
    return f;
}

struct NullCase {
    const char *name;
    std::function<int64_t()> call;
    int64_t refused;
    std::string line;
};

class SdrNullArguments : public sdrtest::SdrCallTest {};

TEST_F(SdrNullArguments, AreRefusedWithoutTouchingTheBoard) {
    auto board = sdrtest::board_at_build_address();
    // The device name is one of the pointers that may be null.
    ASSERT_EQ(open_and_start(sdrhost::nominal_params(), nullptr), 0);

    std::string missing;
    auto *status = exported<decltype(ecuart_status)>("ecuart_status", missing);
    auto *status_update = exported<decltype(ecuart_status_update)>("ecuart_status_update", missing);
    auto *uart_read = exported<decltype(ecuart_read)>("ecuart_read", missing);
    auto *uart_write = exported<decltype(ecuart_write)>("ecuart_write", missing);
    auto *parse = exported<decltype(parse_ecuart_reg)>("parse_ecuart_reg", missing);
    auto *encode = exported<decltype(encode_ecuart_reg)>("encode_ecuart_reg", missing);
    auto *flash_read = exported<decltype(etherbone_flash_read)>("etherbone_flash_read", missing);
    auto *read_id = exported<decltype(ebota_flash_read_id)>("ebota_flash_read_id", missing);
    auto *flash_write = exported<decltype(etherbone_flash_write)>("etherbone_flash_write", missing);
    auto *reload = exported<decltype(etherbone_reload)>("etherbone_reload", missing);
    ASSERT_EQ(missing, "");

    const sdrhost::SdrCalls &c = sdr();
    RavarOVIState *s = handle_;
    xports_st *x = &s->ctr_xports;
    std::vector<float> a(64), b(64);
    void *planes[2] = {a.data(), b.data()};
    void *no_plane0[2] = {nullptr, b.data()};
    void *no_plane1[2] = {a.data(), nullptr};
    const uint32_t bytes = plane_bytes(32);
    uint64_t ts = 0;
    SDRStartParams *no_params = nullptr;
    struct ecuart_status st {};
    uint8_t buf[4] = {1, 2, 3, 4};

    const NullCase cases[] = {
        {"msdr_set_default_start_params",
         [&] { return c.set_default_start_params(s, no_params, ""); }, -22,
         "msdr_set_default_start_params: p is NULL\n"},
        {"msdr_start", [&] { return c.start(s, nullptr, 1000); }, -22, "msdr_start: p is NULL\n"},
        {"msdr_get_stats", [&] { return c.get_stats(s, nullptr, 0); }, -22,
         "msdr_get_stats: m is NULL\n"},
        {"msdr_read, time stamp", [&] { return c.read(s, nullptr, planes, bytes, 0, 10); }, -22,
         "msdr_read: ptimestamp is NULL\n"},
        {"msdr_read, planes", [&] { return c.read(s, &ts, nullptr, bytes, 0, 10); }, -22,
         "msdr_read: samples is NULL\n"},
        {"msdr_read, plane 0", [&] { return c.read(s, &ts, no_plane0, bytes, 0, 10); }, -22,
         "msdr_read: samples[0] is NULL\n"},
        {"msdr_read, plane 1", [&] { return c.read(s, &ts, no_plane1, bytes, 0, 10); }, -22,
         "msdr_read: samples[1] is NULL\n"},
        {"msdr_write, planes", [&] { return c.write(s, 0, nullptr, bytes, 0, nullptr, 10); }, -22,
         "msdr_write: samples is NULL\n"},
        {"msdr_write, plane 0", [&] { return c.write(s, 0, no_plane0, bytes, 0, nullptr, 10); },
         -22, "msdr_write: samples[0] is NULL\n"},
        {"msdr_write, plane 1", [&] { return c.write(s, 0, no_plane1, bytes, 0, nullptr, 10); },
         -22, "msdr_write: samples[1] is NULL\n"},
        {"ecuart_status", [&] { return status(s, nullptr); }, -22,
         "ecuart_status: status is NULL\n"},
        {"ecuart_status_update, transport", [&] { return status_update(nullptr, &st); }, -22,
         "ecuart_status_update: ctr_xports is NULL\n"},
        {"ecuart_status_update, status", [&] { return status_update(x, nullptr); }, -22,
         "ecuart_status_update: status is NULL\n"},
        {"ecuart_read", [&] { return uart_read(s, nullptr, 4, 10); }, -22,
         "ecuart_read: buf is NULL\n"},
        {"ecuart_write", [&] { return uart_write(s, nullptr, 4, 10); }, -22,
         "ecuart_write: buf is NULL\n"},
        {"parse_ecuart_reg", [&] { return parse(nullptr, 0, 0x07414243); }, 0,
         "parse_ecuart_reg: buf is NULL\n"},
        {"encode_ecuart_reg", [&] { return encode(nullptr, 0, 3); }, 0,
         "encode_ecuart_reg: buf is NULL\n"},
        {"etherbone_flash_read", [&] { return flash_read(nullptr, 0x123456); }, 0xFF,
         "etherbone_flash_read: ctr_xports is NULL\n"},
        {"ebota_flash_read_id", [&] { return read_id(nullptr, 0x9F); }, 0xFFFFFF,
         "ebota_flash_read_id: ctr_xports is NULL\n"},
        {"etherbone_flash_write, transport",
         [&] { return flash_write(nullptr, buf, 0, 4, nullptr, nullptr); }, -22,
         "etherbone_flash_write: ctr_xports is NULL\n"},
        {"etherbone_flash_write, buffer",
         [&] { return flash_write(x, nullptr, 0, 4, nullptr, nullptr); }, -22,
         "etherbone_flash_write: buf is NULL\n"},
        {"etherbone_reload",
         [&] {
             reload(nullptr);
             return int64_t{0};
         },
         0, "etherbone_reload: ctr_xports is NULL\n"},
    };
    for (const NullCase &k : cases) {
        SCOPED_TRACE(k.name);
        board->bus().clear_log();
        board->core(0).clear_log();
        int64_t result = 0;
        const std::string text = sdrtest::printed_by([&] { result = k.call(); });
        EXPECT_EQ(result, k.refused);
        EXPECT_EQ(text, k.line);
        EXPECT_TRUE(board->bus().access_log().empty());
        EXPECT_TRUE(board->core(0).access_log().empty());
    }

    // The handle is as the start left it.
    SDRStats stats{-1, -1};
    EXPECT_EQ(c.get_stats(s, &stats, 0), 0);
    EXPECT_EQ(stats.tx_underflow_count, 0);
    EXPECT_EQ(stats.rx_overflow_count, 0);
}

}  // namespace
