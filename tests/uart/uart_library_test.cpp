// The tunnel through libsdrtarvo.so as a caller loads it: set-up with junk to drain, and bytes
// both ways through an echoing far side.
#include <gtest/gtest.h>

#include "loaded_library.h"
#include "stdout_capture.h"
#include "tunnel_rig.h"

namespace {

using uart_test::Bytes;

constexpr uint8_t kArea = 133;

TEST(UartLibrary, TunnelCallsWorkThroughTheSharedLibrary) {
    sdrtarvo_test::LoadedLibrary lib(SDRTARVO_PATH);
    auto init = SDRTARVO_FN(lib, ecuart_init);
    auto write = SDRTARVO_FN(lib, ecuart_write);
    auto read = SDRTARVO_FN(lib, ecuart_read);
    auto status = SDRTARVO_FN(lib, ecuart_status);
    auto check = SDRTARVO_FN(lib, check_driver_obj_exist);

    uart_test::TunnelRig rig(kArea);
    EXPECT_EQ(check(rig.s()), 0);
    rig.uart().preload_rx({'j', 'u', 'n', 'k'});
    std::string text;
    {
        ecpri_test::OutputCapture out;
        ASSERT_EQ(init(rig.s(), {0, 19200}), 0);
        text = out.take();
    }
    // Each of the four junk bytes must show up once in what the set-up prints. The text is taken
    // while the capture is still open, into a string declared outside its scope.
    EXPECT_EQ(ecpri_test::count_of(text, "buf_read_"), 4) << text;
    // The printed 1458 is hexadecimal for 5208, the same divider the status call reports at the
    // end: 100 MHz / 19,200 baud, rounded down.
    EXPECT_EQ(ecpri_test::count_of(text, "wrting uart ctrs:1458 \n"), 1) << text;

    boardsim::UartCore &uart = rig.uart();
    uart.connect([&uart](uint8_t b) { uart.from_peer(&b, 1); });
    const Bytes request = {0x01, 0x03, 0x00, 0x1E, 0x00, 0x01, 0xE4, 0x0C};
    EXPECT_EQ(write(rig.s(), request.data(), 8, 500), 8);
    Bytes reply(8);
    EXPECT_EQ(read(rig.s(), reply.data(), 8, 500), 8);
    EXPECT_EQ(reply, request);
    struct ecuart_status st {};
    EXPECT_EQ(status(rig.s(), &st), 0);
    // Zero shows that the set-up drained the junk and the read took all eight echoed bytes.
    EXPECT_EQ(st.rdbuf_full, 0u);
    EXPECT_EQ(st.clk_div, 5208);
}

}  // namespace
