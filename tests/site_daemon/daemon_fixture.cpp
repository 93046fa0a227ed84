// Unit-test fixture of the daemon's threads' code.
#include "daemon_fixture.h"

#include <unistd.h>

#include <cstdio>

#include "site_datagrams.h"
#include "site_state.h"
#include "stdout_capture.h"

namespace site_test {

namespace {

// Builds the surroundings in which the daemon's code runs inside the test process and takes them
// down again. SetUp starts the register server and the backend first, then opens the daemon's
// socket, waits for its greeting and connects Modbus. The daemon works on global variables, so
// they are reset for each test.
constexpr int kModbusPort = 1502;
constexpr uint16_t kBackendPort = 6666;
constexpr uint16_t kOwnPort = 6667;

void reset_shared_state() {
    for (auto &f : emu::flag) {
        f = 0;
    }
    emu::second = 0;
    emu::flagsecond = 0;
    emu::Alarmflag = 0;
    emu::rrus = 0;
    emu::r = 0;
    CAlarm = 0;
    TALarm = 0;
    NAvarage = 0;
    NRET = 0;
}

}  // namespace

void DaemonUnitTest::SetUp() {
    pair_ = ecpri_test::loopback_pair_for_test(kArea);
    mcu_ = std::make_unique<RegisterServer>(pair_.board, kModbusPort);
    backend_ = std::make_unique<sitesim::TestBackend>(pair_.board, kBackendPort);
    backend_->set_daemon(pair_.host, kOwnPort);
    set_address(&addr1, pair_.host.c_str(), kOwnPort);
    ASSERT_GE(open_backend_socket(), 0);
    set_address(&addr, pair_.board.c_str(), kBackendPort);
    send_greeting();
    ASSERT_TRUE(backend_->wait_greeting(std::chrono::seconds(5)));

    reset_shared_state();
    // The daemon reads its settings through this global pointer, so a test changes them by editing
    // table_.
    conf = &table_;
    emu::ctx = modbus_new_tcp(pair_.board.c_str(), kModbusPort);
    ASSERT_NE(emu::ctx, nullptr);
    ASSERT_EQ(modbus_connect(emu::ctx), 0) << modbus_strerror(errno);
    emu::set_modbus_ready();
    // Capturing starts last, which keeps the output of the set-up out of printed().
    out_ = std::make_unique<ecpri_test::OutputCapture>(1);
}

void DaemonUnitTest::TearDown() {
    // Buffered text has to go out while the capture still holds stdout.
    fflush(stdout);
    out_.reset();
    emu::reset_modbus_ready();
    // GoogleTest runs TearDown even when SetUp failed, so the context may not exist yet.
    if (emu::ctx != nullptr) {
        modbus_close(emu::ctx);
        modbus_free(emu::ctx);
        emu::ctx = nullptr;
    }
    close(sockfd);
    sockfd = -1;
    conf = nullptr;
    mcu_.reset();
    if (backend_ != nullptr) {
        EXPECT_TRUE(backend_->problems().empty());
        backend_.reset();
    }
}

std::string DaemonUnitTest::printed() {
    fflush(stdout);
    return out_->take();
}

// After five seconds it returns whatever has arrived, so a caller must check the size itself.
std::vector<sitesim::BackendReport> DaemonUnitTest::reports(size_t count) {
    backend_->wait_reports([&](const auto &r) { return r.size() >= count; },
                           std::chrono::seconds(5));
    return backend_->reports();
}

std::vector<int> event_ids(const std::vector<sitesim::BackendReport> &reports) {
    std::vector<int> ids;
    for (const auto &r : reports) {
        if (r.type == 2) {
            ids.push_back(r.id);
        }
    }
    return ids;
}

}  // namespace site_test
