// The tunnel and the flash calls through libsdrtarvo.so, linked as a caller links it: set-up with
// junk to drain, bytes both ways through an echoing far side; a flash write read back, and the
// reload.
#include <gtest/gtest.h>

#include "etherbone_flash.h"
#include "flash_model.h"
#include "stdout_capture.h"
#include "tunnel_rig.h"

namespace {

using uart_test::Bytes;

constexpr uint8_t kArea = 133;

TEST(SdrtarvoLibrary, TunnelCalls) {
    uart_test::TunnelRig rig(kArea);
    EXPECT_EQ(check_driver_obj_exist(rig.s()), 0);
    // Loaded before init so that its drain finds the bytes: four of them, hence four "buf_read_"
    // lines below.
    rig.uart().preload_rx({'j', 'u', 'n', 'k'});
    std::string text;
    {
        ecpri_test::OutputCapture out;
        ASSERT_EQ(ecuart_init(rig.s(), {0, 19200}), 0);
        text = out.take();
    }
    EXPECT_EQ(ecpri_test::count_of(text, "buf_read_"), 4) << text;
    // 100,000,000 / 19200 rounded down is 5208, or 0x1458; the status read at the end of the case
    // must return the same divider.
    EXPECT_EQ(ecpri_test::count_of(text, "wrting uart ctrs:1458 \n"), 1) << text;

    boardsim::UartCore &uart = rig.uart();
    // Each byte that leaves the line goes straight back into the receive side of the same core, so
    // the reply must equal the request.
    uart.connect([&uart](uint8_t b) { uart.from_peer(&b, 1); });
    const Bytes request = {0x01, 0x03, 0x00, 0x1E, 0x00, 0x01, 0xE4, 0x0C};
    EXPECT_EQ(ecuart_write(rig.s(), request.data(), 8, 500), 8);
    Bytes reply(8);
    EXPECT_EQ(ecuart_read(rig.s(), reply.data(), 8, 500), 8);
    EXPECT_EQ(reply, request);
    struct ecuart_status st {};
    EXPECT_EQ(ecuart_status(rig.s(), &st), 0);
    EXPECT_EQ(st.rdbuf_full, 0u);
    EXPECT_EQ(st.clk_div, 5208);
}

TEST(SdrtarvoLibrary, FlashCalls) {
    uart_test::TunnelRig rig(kArea);
    boardsim::FlashModel flash(rig.board());
    xports_st *x = &rig.s()->ctr_xports;
    EXPECT_EQ(ebota_flash_read_id(x, 0x9F), 0x20BA18u);
    Bytes image(300);
    for (size_t i = 0; i < image.size(); ++i) {
        // The cast wraps: the values fall from 255 to 0, start again at 255 for i = 256, and end
        // at 212 for i = 299.
        image[i] = static_cast<uint8_t>(255 - i);
    }
    std::string text;
    {
        ecpri_test::OutputCapture out;
        // 300 bytes from 0x7F00 end at 0x802B, so the write needs more than one 256-byte program
        // step and crosses 0x8000.
        EXPECT_EQ(mboardif_flash_write(x, image.data(), 0x7F00, 300, nullptr, nullptr), 0);
        text = out.take();
    }
    EXPECT_EQ(text, "flash_program_size: 256\n");
    // Checked first in the model itself, then through the host's read call, so an error in the
    // read path cannot hide one in the write.
    EXPECT_EQ(flash.contents(0x7F00, 300), image);
    EXPECT_EQ(etherbone_flash_read(x, 0x7F00 + 299), image[299]);
    {
        ecpri_test::OutputCapture quiet;
        etherbone_reload(x);
    }
    // Polled, because the board may count the reload after the call has returned.
    EXPECT_TRUE(ecpri_test::eventually([&] { return flash.stats().reloads == 1; }));
}

}  // namespace
