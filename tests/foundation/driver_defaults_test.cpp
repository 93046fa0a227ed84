// Defaults of the driver object, queue-depth figures and the log file output.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

#include "driver_fixture.h"
#include "stdout_capture.h"
#include "ecpri_driver.h"
#include "ecpri_driver/log_output.h"
#include "zf_log.h"

namespace {

// The two halves differ in the first two sink values and in the window.
void expect_sink(const fc_sink_setting_st &s, uint8_t encnsumd, uint32_t byteprsp) {
    // A mismatch is reported at a line in this helper, not at the caller. The values passed in,
    // such as 0x4000 or 0x2000, tell the receive half from the transmit half.
    EXPECT_EQ(s.encnsumd, encnsumd);
    EXPECT_EQ(s.byteprsp, byteprsp);
    EXPECT_EQ(s.pktprsp, 1u);
    EXPECT_EQ(s.errpolcy_wunb, 0);
    EXPECT_EQ(s.errpolcy_wunp, 1);
    EXPECT_EQ(s.errpolcy_pcon, 1);
    EXPECT_EQ(s.errpolcy_opkt, 1);
    EXPECT_EQ(s.enpktsync, 1);
    EXPECT_EQ(s.syncresved, 0);
}

void expect_source(const fc_source_setting_st &s, uint8_t window_enable, uint32_t windsize) {
    EXPECT_EQ(s.sfc_enable, 1);
    EXPECT_EQ(s.fc_ack_disable, 0);
    EXPECT_EQ(s.pkt_limit_enable, 0);
    EXPECT_EQ(s.window_enable, window_enable);
    EXPECT_EQ(s.windsize, windsize);
    EXPECT_EQ(s.pktlimit, 2);
}

// What the receive and the transmit half have alike.
template <typename Half>
void expect_half(const Half &h, const channel_st &ch, uint16_t max_qunum) {
    // Compares addresses: the half must point back to the channel that contains it, not to a copy.
    EXPECT_EQ(h.crntchan, &ch);
    EXPECT_EQ(h.seq_num, 0);
    EXPECT_EQ(h.flowcontrol_rsp.seq_num, 0);
    EXPECT_EQ(h.flowcontrol_ack.seq_num, 0);
    EXPECT_EQ(h.flowcontrol_credit.num_pkt_send, 0);
    EXPECT_EQ(h.flowcontrol_credit.num_pkt_recv, 0);
    EXPECT_EQ(h.flowcontrol_credit.num_bytes_send, 0u);
    EXPECT_EQ(h.flowcontrol_credit.num_bytes_recv, 0u);
    EXPECT_EQ(h.mtu_size, 8192);
    EXPECT_EQ(h.tick_rate, 125000000u);
    // The limit is derived from the tick rate and packet size checked just above, so changing
    // either default changes this figure too.
    EXPECT_EQ(h.max_qunum, max_qunum);
}

TEST(DriverDefaults, ChannelZeroGetsTheDefaultTable) {
    ft::DriverObject obj;
    // ASSERT ends the test here if the set-up fails, since the checks below would then read fields
    // that were not filled in.
    ASSERT_EQ(ecpri_init_value(obj.get()), 0);
    const block_node_st &node = obj->block_node;
    EXPECT_EQ(obj->run_enable, 0);
    EXPECT_EQ(node.node_id, 0u);
    EXPECT_EQ(node.n_channels, 1u);
    EXPECT_EQ(node.active_txchn, 1);
    EXPECT_EQ(node.active_mmap, 0);
    EXPECT_EQ(node.rd_worker_index, 0);
    EXPECT_EQ(node.wr_worker_index, 0);

    const channel_st &ch = node.channel[0];
    EXPECT_EQ(ch.channel_index, 0);
    // The channel must lead back to the object it was initialised in.
    EXPECT_EQ(ch.ecpri_driver, obj.get());
    EXPECT_EQ(ch.crnt_src_id, 0xACE0);
    EXPECT_EQ(ch.rtc_slave.seq_num, 0);
    EXPECT_EQ(ch.rtc_master.seq_num, 0);
    EXPECT_EQ(ch.rtc_master.noop, 0);
    EXPECT_EQ(ch.rtc_master.rtc_type, 1);
    EXPECT_EQ(ch.rtc_master.ack_plc, 0);
    EXPECT_EQ(ch.rtc_master.lcknm, 0);
    EXPECT_EQ(ch.rtc_master.reserve, 0u);

    const rx_channel_st &rx = ch.rx_channel;
    EXPECT_EQ(rx.prv_src_id, 0xBAD0);
    expect_half(rx, ch, 244);
    expect_sink(rx.fc_sink_setting, 0, 0x4000);
    // The receive half has its window switched off, yet a window size is still expected to be set.
    expect_source(rx.fc_source_setting, 0, 0x10000);

    const tx_channel_st &tx = ch.tx_channel;
    EXPECT_EQ(tx.next_dst_id, 0xBAD0);
    EXPECT_EQ(tx.drop_next_tx_pkt, 0);
    expect_half(tx, ch, 488);
    expect_sink(tx.fc_sink_setting, 1, 0x2000);
    // Here the window is on, and twice the size of the receive half's.
    expect_source(tx.fc_source_setting, 1, 0x20000);
}

TEST(DriverDefaults, AddressesComeFromTheBuildSettings) {
    ft::DriverObject obj;
    ecpri_init_value(obj.get());
    // inet_addr returns the address in network byte order, so the address fields are expected in
    // that form, while the ports are compared as ordinary numbers.
    const uint32_t host = inet_addr(ECPRI_HOST_ADDR);
    const uint32_t board = inet_addr(ECPRI_BOARD_ADDR);
    struct Expect {
        const xports_st *x;
        int port;
    };
    // Source and sink of a stream share one port number, 6000 for the first and 6004 for the
    // second. The loop below expects the same number at both ends of each transport.
    const Expect table[] = {
        {&obj->src_xports[0], 6000}, {&obj->snk_xports[0], 6000}, {&obj->src_xports[1], 6004},
        {&obj->snk_xports[1], 6004}, {&obj->ctr_xports, 1234},
    };
    for (const Expect &e : table) {
        EXPECT_EQ(e.x->me_ipaddr, host);
        EXPECT_EQ(e.x->other_ipaddr, board);
        EXPECT_EQ(e.x->me_port, e.port);
        EXPECT_EQ(e.x->other_port, e.port);
    }
}

TEST(DriverDefaults, LeavesWhatTheyDoNotOwnAsAllocated) {
    ft::DriverObject obj;
    ecpri_init_value(obj.get());
    EXPECT_TRUE(ft::untouched(&obj->driver_sig, sizeof(obj->driver_sig)));
    // Starts at 2 because transports 0 and 1 receive addresses and ports.
    for (int k = 2; k < ECPRI_MAX_XPORTS; ++k) {
        EXPECT_TRUE(ft::untouched(&obj->src_xports[k], sizeof(xports_st))) << k;
        EXPECT_TRUE(ft::untouched(&obj->snk_xports[k], sizeof(xports_st))) << k;
    }
    // Channel 0 is the one that gets defaults, so the check starts at 1.
    for (int i = 1; i < ECPRI_MAX_CHANNELS; ++i) {
        EXPECT_TRUE(ft::untouched(&obj->block_node.channel[i], sizeof(channel_st))) << i;
    }
    for (const xports_st *x : {&obj->src_xports[0], &obj->src_xports[1], &obj->ctr_xports}) {
        // These transports are partly filled in, so single fields are checked rather than the
        // whole structure.
        EXPECT_TRUE(ft::untouched(&x->sockfd, sizeof(x->sockfd)));
        EXPECT_TRUE(ft::untouched(&x->etbseqnumber, sizeof(x->etbseqnumber)));
    }
    const channel_st &ch = obj->block_node.channel[0];
    // The sizes in this group name a type rather than the field, so they have to be changed by
    // hand if a field's type changes.
    EXPECT_TRUE(ft::untouched(&ch.rx_channel.overflow_count, sizeof(int64_t)));
    EXPECT_TRUE(ft::untouched(&ch.tx_channel.underflow_count, sizeof(int64_t)));
    EXPECT_TRUE(ft::untouched(&ch.rx_channel.dataw_pkt, sizeof(uint16_t)));
    EXPECT_TRUE(ft::untouched(&ch.rx_channel.buf_rd, sizeof(uint8_t *)));
    // Checks the pointer itself, not the register data it could point to.
    EXPECT_TRUE(ft::untouched(&ch.rtc_slave.regsdb, sizeof(regsdb_st *)));
    // No transceiver state until its initialisation succeeds: the radio calls refuse null.
    EXPECT_EQ(obj->block_node.ad9361_phy, nullptr);
}

TEST(QueueDepth, FiguresFollowTickRateAndMtu) {
    struct Case {
        uint32_t tick_rate;
        uint16_t mtu;
        uint16_t rx, tx;
    };
    // The figures fit whole thousands of ticks times 16 for receive, or 32 for transmit, divided
    // by the packet size. 125000 * 16 / 8192 gives 244 and 125000 * 32 / 8192 gives 488. With a
    // size of 1 the receive result of 2000000 is cut to 16 bits, leaving 33920.
    const Case cases[] = {
        {125000000, 8192, 244, 488},      {61440000, 8192, 120, 240},
        {30720000, 4096, 120, 240},       {999, 8192, 0, 0},  // below one tick per millisecond
        {125000000, 1, 33920, 2304},                          // kept in 16 bits
        {4294967295u, 8192, 8388, 16777},
    };
    for (const Case &c : cases) {
        // The channel starts zeroed and gets only a rate and a packet size, so the result cannot
        // depend on the driver's other defaults.
        channel_st ch{};
        ch.rx_channel.tick_rate = ch.tx_channel.tick_rate = c.tick_rate;
        ch.rx_channel.mtu_size = ch.tx_channel.mtu_size = c.mtu;
        EXPECT_EQ(update_max_qunum(&ch), 0);
        EXPECT_EQ(ch.rx_channel.max_qunum, c.rx) << c.tick_rate << "/" << c.mtu;
        EXPECT_EQ(ch.tx_channel.max_qunum, c.tx) << c.tick_rate << "/" << c.mtu;
    }
}

// Runs the test body in a fresh temporary working directory.
class LogOutput : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ecpri_logXXXXXX";
        // mkdtemp fills in the name inside tmpl and returns a pointer to it, so the string copy is
        // needed once this function returns.
        dir_ = mkdtemp(tmpl);
        // The old directory has to be saved before the change below, as TearDown goes back to it.
        getcwd(old_, sizeof(old_));
        // A failure here skips the test body, so no test writes its log into the directory the
        // program was started from.
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        // The log file is a global that outlives the fixture; left open, it would carry over into
        // the next test. Closing it is also the first step before its directory is removed.
        zflog_file_output_close();
        // The process must leave the temporary directory before it is deleted. If this fails, the
        // ASSERT returns and the deletion is skipped.
        ASSERT_EQ(chdir(old_), 0);
        system(("rm -rf " + dir_).c_str());
    }
    // Opens the file anew on each call and gives an empty string if it does not exist.
    static std::string read_file(const std::string &path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_;
    char old_[4096];
};

TEST_F(LogOutput, DefaultsOpenTheLogFileOnceAndKitMessagesReachIt) {
    ft::DriverObject obj;
    ecpri_init_value(obj.get());
    ASSERT_NE(g_log_file, nullptr);
    FILE *first = g_log_file;
    ZF_LOGI("first message %d", 1);
    ecpri_init_value(obj.get());  // a second call keeps the open file
    // An unchanged pointer shows that the second initialisation did not open the file again.
    EXPECT_EQ(g_log_file, first);
    ZF_LOGW("second message");
    // The log is still open at this point, so the test also requires that messages reach the file
    // without waiting for the close.
    const std::string text = read_file("tarvo_ecpri_driver.log");
    EXPECT_NE(text.find("first message 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("second message\n"), std::string::npos) << text;
    // Exactly two lines means that the two initialisations logged nothing of their own and that no
    // message was written twice.
    EXPECT_EQ(ecpri_test::count_of(text, "\n"), 2) << text;
}

TEST_F(LogOutput, LogFileIsAppendedTo) {
    {
        // The inner scope closes this stream, so the earlier line is in the file before the log
        // opens it.
        std::ofstream earlier("tarvo_ecpri_driver.log");
        earlier << "earlier line\n";
    }
    zflog_file_output_open("tarvo_ecpri_driver.log");
    ZF_LOGI("appended");
    const std::string text = read_file("tarvo_ecpri_driver.log");
    // rfind with position 0 tests only the start of the text: the old line must still be there and
    // come first, which truncation would break.
    EXPECT_EQ(text.rfind("earlier line\n", 0), 0u) << text;
    EXPECT_NE(text.find("appended\n"), std::string::npos) << text;
}

TEST_F(LogOutput, UnopenableLogFileKeepsTheKitsOutput) {
    // 2 is the descriptor of standard error, where the fallback output is looked for.
    ecpri_test::OutputCapture err(2);
    // The working directory is new and empty, so this path cannot exist and the open must fail.
    zflog_file_output_open("no/such/dir/tarvo_ecpri_driver.log");
    EXPECT_EQ(g_log_file, nullptr);
    ZF_LOGE("still reported");
    EXPECT_NE(err.take().find("still reported"), std::string::npos);
}

TEST_F(LogOutput, MessagesAfterTheCloseGoToTheKitsOutputAgain) {
    zflog_file_output_open("tarvo_ecpri_driver.log");
    zflog_file_output_close();
    EXPECT_EQ(g_log_file, nullptr);
    // The capture starts after the close, so it covers only the message that must no longer go to
    // the file.
    ecpri_test::OutputCapture err(2);
    ZF_LOGE("after close");
    EXPECT_NE(err.take().find("after close"), std::string::npos);
    // The check above shows that the message arrived elsewhere; this one shows that it was not
    // written to the file as well.
    EXPECT_EQ(read_file("tarvo_ecpri_driver.log").find("after close"), std::string::npos);
}

}  // namespace
