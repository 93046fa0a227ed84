// The handle's signature test, the calls that offer nothing, and a handle that was opened but
// never started, through the loaded library.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <memory>

#include "descriptor_zero.h"
#include "ecuart.h"
#include "sdr_fixture.h"
#include "stdout_capture.h"

namespace {

using sdrtest::sdr;

constexpr uint8_t kArea = 162;  // of the loopback plan

// The text is compared whole, so a guarded call that printed anything besides this one line, or
// printed it twice, would fail the test.
const std::string kRefusal = "RavarOVIState obj not allocated or wrong *S run msdr_open before\n";

// A global is used because note_callback is a plain function with nothing but its arguments to
// work from, and the tests pass a null pointer as its context. Each check clears the flag before
// its call.
bool g_callback_ran = false;
// The signature is variadic to match the print callback that msdr_dump_info takes. The arguments
// are never read, since being called at all is what the tests look for.
void note_callback(void *, const char *, ...) {
    g_callback_ran = true;
}

// Every call that tests the handle, with the result it gives for a handle that fails.
struct GuardedCall {
    const char *name;
    // One result type serves calls that return integers, gains in dB or nothing. The refusal
    // values are 1, -1 and 0, which a double holds exactly, so they can be compared with
    // EXPECT_EQ.
    std::function<double(RavarOVIState *)> call;
    double refused;
};

// The lambdas keep a reference to the call table, not a copy, so that table must outlive the
// returned list. A new call that tests the signature belongs here with its refusal value, and both
// refusal tests then cover it. msdr_close stays last, so the other calls have run on the object
// before it.
std::vector<GuardedCall> guarded_calls() {
    const sdrhost::SdrCalls &c = sdr();
    return {
        {"check_driver_obj_exist", [&c](RavarOVIState *s) { return c.check_signature(s); }, 1},
        {"msdr_set_default_start_params",
         [&c](RavarOVIState *s) {
             // The record is built anew for each call because this call takes it through a
             // non-const pointer and can rewrite it.
             SDRStartParams p = sdrhost::nominal_params();
             return c.set_default_start_params(s, &p, "");
         },
         -1},
        {"msdr_start",
         [&c](RavarOVIState *s) {
             const SDRStartParams p = sdrhost::nominal_params();
             return c.start(s, &p, 1000);
         },
         -1},
        {"msdr_stop", [&c](RavarOVIState *s) { return c.stop(s); }, -1},
        {"msdr_set_tx_gain", [&c](RavarOVIState *s) { return c.set_tx_gain(s, 0, 10.0); }, -1},
        {"msdr_set_rx_gain", [&c](RavarOVIState *s) { return c.set_rx_gain(s, 0, 10.0); }, -1},
        {"msdr_get_tx_gain", [&c](RavarOVIState *s) { return c.get_tx_gain(s, 0); }, 0.0},
        {"msdr_get_rx_gain", [&c](RavarOVIState *s) { return c.get_rx_gain(s, 0); }, 0.0},
        {"msdr_get_abs_tx_power", [&c](RavarOVIState *s) { return c.get_abs_tx_power(s, 0); }, 0},
        {"msdr_get_abs_rx_power", [&c](RavarOVIState *s) { return c.get_abs_rx_power(s, 0); }, 0},
        {"sdr_get_tai_time",
         [&c](RavarOVIState *s) {
             int offset = 7;
             return static_cast<double>(c.get_tai_time(s, &offset));
         },
         0},
        {"get_realtime", [&c](RavarOVIState *s) { return static_cast<double>(c.board_time(s)); },
         0},
        {"msdr_dump_info",
         [&c](RavarOVIState *s) {
             // The call returns nothing, so the lambda supplies 0.0. What decides here is the
             // printed line and the callback flag.
             c.dump_info(s, note_callback, nullptr);
             return 0.0;
         },
         0},
        {"msdr_radio_loopback",
         [&c](RavarOVIState *s) {
             c.radio_loopback(s, 0, 1);
             return 0.0;
         },
         0},
        {"msdr_close",
         [&c](RavarOVIState *s) {
             c.close(s);  // must leave an object it did not sign alone
             return 0.0;
         },
         0},
    };
}

// Each call is judged on three things: its return value, its exact output and whether it reached
// the callback. The handle may be null or point to an object with a wrong signature, and the same
// expectations hold for both.
void expect_every_call_refuses(RavarOVIState *s) {
    for (const GuardedCall &g : guarded_calls()) {
        SCOPED_TRACE(g.name);
        g_callback_ran = false;
        double result = 0;
        // The result leaves the captured region through the reference, so the expectations run
        // after the capture has ended and their failure messages are not mixed into the text under
        // test.
        const std::string text = sdrtest::printed_by([&] { result = g.call(s); });
        EXPECT_EQ(result, g.refused);
        EXPECT_EQ(text, kRefusal);
        EXPECT_FALSE(g_callback_ran);
    }
}

TEST(SdrSignature, ANullHandleIsRefusedByEveryCallThatTestsIt) {
    ASSERT_TRUE(sdrtest::library().ok()) << sdrtest::library().error();
    expect_every_call_refuses(nullptr);
}

TEST(SdrSignature, AnObjectWithoutTheSignatureIsRefusedAndLeftAlone) {
    ASSERT_TRUE(sdrtest::library().ok()) << sdrtest::library().error();
    // The object has the full size of the state and is zero-filled, so a call that read past the
    // signature would still find defined bytes. It comes from calloc, which is why the deleter is
    // free.
    std::unique_ptr<RavarOVIState, decltype(&free)> unsigned_obj(
        static_cast<RavarOVIState *>(calloc(1, sizeof(RavarOVIState))), free);
    // Flipping the lowest bit gives a near miss: the value differs from the signature in one bit,
    // so a check for merely non-zero would wrongly accept it.
    unsigned_obj->driver_sig = ECPRI_DRIVER_SIGNATURE ^ 1;
    expect_every_call_refuses(unsigned_obj.get());
    // This runs after msdr_close has had the object. The memory must still belong to the test,
    // because unique_ptr frees it at the end, and a release inside the call would make that a
    // double free.
    EXPECT_EQ(unsigned_obj->driver_sig, ECPRI_DRIVER_SIGNATURE ^ 1);
}

TEST(SdrSignature, OpenGivesASignedZeroedHandleThatClosesWithoutAStart) {
    ASSERT_TRUE(sdrtest::library().ok()) << sdrtest::library().error();
    RavarOVIState *s = sdr().open("ignored");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->driver_sig, ECPRI_DRIVER_SIGNATURE);
    EXPECT_EQ(s->run_enable, 0);
    EXPECT_EQ(s->block_node.n_channels, 0u);
    EXPECT_EQ(sdr().check_signature(s), 0);
    // Closing stops first, and stopping a handle with no channels counts as success, hence result
    // 0. The handle must not be used after this line.
    EXPECT_EQ(sdrtest::printed_by([&] { sdr().close(s); }),
              "closing msdr driver \nmsdr driver stop result 0 \n");
}

TEST(SdrSignature, TheCallsThatOfferNothingSaySoAndGiveZero) {
    ASSERT_TRUE(sdrtest::library().ok()) << sdrtest::library().error();
    const sdrhost::SdrCalls &c = sdr();
    RavarOVIState *s = c.open("");
    ASSERT_NE(s, nullptr);
    // The name does double duty: it labels the trace and is the start of the message the call
    // should print.
    struct Case {
        const char *name;
        std::function<double()> call;
    };
    int offset = 7;
    const Case cases[] = {
        {"msdr_get_abs_tx_power", [&] { return c.get_abs_tx_power(s, 0); }},
        {"msdr_get_abs_rx_power", [&] { return c.get_abs_rx_power(s, 1); }},
        {"sdr_get_tai_time", [&] { return static_cast<double>(c.get_tai_time(s, &offset)); }},
        {"msdr_dump_info",
         [&] {
             c.dump_info(s, note_callback, nullptr);
             return 0.0;
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        g_callback_ran = false;
        // Starting from -1 means the expected 0.0 has to come from the call and cannot be a
        // leftover.
        double result = -1;
        const std::string text = sdrtest::printed_by([&] { result = k.call(); });
        EXPECT_EQ(result, 0.0);
        // The message ends without a newline, unlike the refusal line, and the comparison is
        // exact.
        EXPECT_EQ(text, std::string(k.name) + ": not implemented");
        EXPECT_FALSE(g_callback_ran);
    }
    EXPECT_EQ(offset, 7);
    ecpri_test::OutputCapture quiet;
    c.close(s);
}

// The streaming and statistics calls do not test the signature, but a port must name a
// started channel: a handle that was only opened has none, and start and stop find none.
TEST(SdrSignature, CallsOnAHandleThatWasNeverStartedTouchNoChannel) {
    ASSERT_TRUE(sdrtest::library().ok()) << sdrtest::library().error();
    const sdrhost::SdrCalls &c = sdr();
    RavarOVIState *s = c.open("");
    ASSERT_NE(s, nullptr);
    float plane0[16] = {}, plane1[16] = {};
    void *planes[2] = {plane0, plane1};
    // A non-zero start shows that the refused read itself clears the time stamp.
    uint64_t ts = 99;
    int64_t read_rc = 0, write_rc = 0;
    // The -5 values differ from the 0 expected of start and stop, so a call that was skipped would
    // be noticed.
    int stats_rc = 0, start_rc = -5, stop_rc = -5;
    SDRStats stats{-5, -5};
    const SDRStartParams p = sdrhost::nominal_params();
    // All five calls share one capture, so the text also fixes their order. msdr_stop adds nothing
    // to it.
    const std::string text = sdrtest::printed_by([&] {
        read_rc = c.read(s, &ts, planes, sizeof(plane0), 0, 10);
        write_rc = c.write(s, 5, planes, sizeof(plane0), 0, nullptr, 10);
        stats_rc = c.get_stats(s, &stats, 0);
        start_rc = c.start(s, &p, 1000);  // no channel to start
        stop_rc = c.stop(s);
    });
    EXPECT_EQ(read_rc, SDR_ERR_BAD_PORT);
    EXPECT_EQ(ts, 0u);
    EXPECT_EQ(write_rc, SDR_ERR_BAD_PORT);
    EXPECT_EQ(stats_rc, -1);
    // A refused query leaves the caller's record as it was, here still at the -5 set above.
    EXPECT_EQ(stats.tx_underflow_count, -5);
    EXPECT_EQ(start_rc, 0);
    EXPECT_EQ(stop_rc, 0);
    EXPECT_EQ(text,
              "msdr_read: port 0 is not a started channel\n"
              "msdr_write: port 0 is not a started channel\n"
              "msdr_get_stats: port 0 is not a started channel\n"
              "msdr_start: 1 ports asked, 0 started channels \n");
    ecpri_test::OutputCapture quiet;
    c.close(s);
}

// A handle that was opened but never started holds no socket: the tunnel calls and the board
// time fail without touching the host's descriptor 0, here a socket of the host's own with a
// datagram waiting on it.
TEST(SdrSignature, AHandleNeverStartedLeavesTheHostsDescriptorZeroAlone) {
    ASSERT_TRUE(sdrtest::library().ok()) << sdrtest::library().error();
    using Status = int (*)(RavarOVIState *, struct ecuart_status *);
    using Read = int32_t (*)(RavarOVIState *, uint8_t *, uint32_t, uint16_t);
    using Init = int (*)(RavarOVIState *, struct ecuart_init);
    const auto status = reinterpret_cast<Status>(sdrtest::library().symbol("ecuart_status"));
    const auto read = reinterpret_cast<Read>(sdrtest::library().symbol("ecuart_read"));
    const auto init = reinterpret_cast<Init>(sdrtest::library().symbol("ecuart_init"));
    ASSERT_TRUE(status != nullptr && read != nullptr && init != nullptr);
    RavarOVIState *s = sdr().open("");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ctr_xports.sockfd, -1);
    EXPECT_EQ(s->src_xports[0].sockfd, -1);
    ecpri_test::HostSocketAtZero host(ecpri_test::loopback_pair(kArea, 1), 1234);
    ASSERT_TRUE(host.ok());
    struct ecuart_status st {};
    uint8_t buf[4];
    int st_rc = 0, init_rc = 0;
    int32_t read_rc = 0;
    uint64_t time = 0;
    const std::string text = sdrtest::printed_by([&] {
        st_rc = status(s, &st);
        read_rc = read(s, buf, sizeof(buf), 5);
        init_rc = init(s, {0, 9600});
        time = sdr().board_time(s);
    });
    EXPECT_EQ(st_rc, ECUART_ERR_LINK);
    EXPECT_EQ(read_rc, ECUART_ERR_LINK);
    EXPECT_EQ(init_rc, ECUART_ERR_LINK);
    EXPECT_EQ(time, ~uint64_t{0});
    EXPECT_GE(ecpri_test::count_of(text, "ctr_xports not opened"), 5) << text;
    EXPECT_TRUE(host.datagram_kept());
    ecpri_test::OutputCapture quiet;
    sdr().close(s);
}

}  // namespace
