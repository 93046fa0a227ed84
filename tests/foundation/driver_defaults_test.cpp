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

TEST(DriverDefaults, ChannelZeroGetsTheDefaultTable) {
    ft::DriverObject obj;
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
    EXPECT_EQ(rx.crntchan, &ch);
    EXPECT_EQ(rx.prv_src_id, 0xBAD0);
    EXPECT_EQ(rx.seq_num, 0);
    EXPECT_EQ(rx.flowcontrol_rsp.seq_num, 0);
    EXPECT_EQ(rx.flowcontrol_ack.seq_num, 0);
    EXPECT_EQ(rx.flowcontrol_credit.num_pkt_send + rx.flowcontrol_credit.num_pkt_recv, 0);
    EXPECT_EQ(rx.flowcontrol_credit.num_bytes_send + rx.flowcontrol_credit.num_bytes_recv, 0u);
    EXPECT_EQ(rx.mtu_size, 8192);
    EXPECT_EQ(rx.tick_rate, 125000000u);
    EXPECT_EQ(rx.max_qunum, 244);
    const fc_sink_setting_st &rs = rx.fc_sink_setting;
    EXPECT_EQ(rs.encnsumd, 0);
    EXPECT_EQ(rs.byteprsp, 0x4000u);
    EXPECT_EQ(rs.pktprsp, 1u);
    EXPECT_EQ(rs.errpolcy_wunb, 0);
    EXPECT_EQ(rs.errpolcy_wunp, 1);
    EXPECT_EQ(rs.errpolcy_pcon, 1);
    EXPECT_EQ(rs.errpolcy_opkt, 1);
    EXPECT_EQ(rs.enpktsync, 1);
    EXPECT_EQ(rs.syncresved, 0);
    const fc_source_setting_st &rq = rx.fc_source_setting;
    EXPECT_EQ(rq.sfc_enable, 1);
    EXPECT_EQ(rq.fc_ack_disable, 0);
    EXPECT_EQ(rq.pkt_limit_enable, 0);
    EXPECT_EQ(rq.window_enable, 0);
    EXPECT_EQ(rq.windsize, 0x10000u);
    EXPECT_EQ(rq.pktlimit, 2);

    const tx_channel_st &tx = ch.tx_channel;
    EXPECT_EQ(tx.crntchan, &ch);
    EXPECT_EQ(tx.next_dst_id, 0xBAD0);
    EXPECT_EQ(tx.seq_num, 0);
    EXPECT_EQ(tx.flowcontrol_rsp.seq_num, 0);
    EXPECT_EQ(tx.flowcontrol_ack.seq_num, 0);
    EXPECT_EQ(tx.drop_next_tx_pkt, 0);
    EXPECT_EQ(tx.flowcontrol_credit.num_pkt_send + tx.flowcontrol_credit.num_pkt_recv, 0);
    EXPECT_EQ(tx.flowcontrol_credit.num_bytes_send + tx.flowcontrol_credit.num_bytes_recv, 0u);
    EXPECT_EQ(tx.mtu_size, 8192);
    EXPECT_EQ(tx.tick_rate, 125000000u);
    EXPECT_EQ(tx.max_qunum, 488);
    const fc_sink_setting_st &ts = tx.fc_sink_setting;
    EXPECT_EQ(ts.encnsumd, 1);
    EXPECT_EQ(ts.byteprsp, 0x2000u);
    EXPECT_EQ(ts.pktprsp, 1u);
    EXPECT_EQ(ts.errpolcy_wunb, 0);
    EXPECT_EQ(ts.errpolcy_wunp, 1);
    EXPECT_EQ(ts.errpolcy_pcon, 1);
    EXPECT_EQ(ts.errpolcy_opkt, 1);
    EXPECT_EQ(ts.enpktsync, 1);
    EXPECT_EQ(ts.syncresved, 0);
    const fc_source_setting_st &tq = tx.fc_source_setting;
    EXPECT_EQ(tq.sfc_enable, 1);
    EXPECT_EQ(tq.fc_ack_disable, 0);
    EXPECT_EQ(tq.pkt_limit_enable, 0);
    EXPECT_EQ(tq.window_enable, 1);
    EXPECT_EQ(tq.windsize, 0x20000u);
    EXPECT_EQ(tq.pktlimit, 2);
}

TEST(DriverDefaults, AddressesComeFromTheBuildSettings) {
    ft::DriverObject obj;
    ecpri_init_value(obj.get());
    const uint32_t host = inet_addr(ECPRI_HOST_ADDR);
    const uint32_t board = inet_addr(ECPRI_BOARD_ADDR);
    struct Expect {
        const xports_st *x;
        int port;
    };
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
    for (int k = 2; k < ECPRI_MAX_XPORTS; ++k) {
        EXPECT_TRUE(ft::untouched(&obj->src_xports[k], sizeof(xports_st))) << k;
        EXPECT_TRUE(ft::untouched(&obj->snk_xports[k], sizeof(xports_st))) << k;
    }
    for (int i = 1; i < ECPRI_MAX_CHANNELS; ++i) {
        EXPECT_TRUE(ft::untouched(&obj->block_node.channel[i], sizeof(channel_st))) << i;
    }
    for (const xports_st *x : {&obj->src_xports[0], &obj->src_xports[1], &obj->ctr_xports}) {
        EXPECT_TRUE(ft::untouched(&x->sockfd, sizeof(x->sockfd)));
        EXPECT_TRUE(ft::untouched(&x->etbseqnumber, sizeof(x->etbseqnumber)));
    }
    const channel_st &ch = obj->block_node.channel[0];
    EXPECT_TRUE(ft::untouched(&ch.rx_channel.overflow_count, sizeof(int64_t)));
    EXPECT_TRUE(ft::untouched(&ch.tx_channel.underflow_count, sizeof(int64_t)));
    EXPECT_TRUE(ft::untouched(&ch.rx_channel.dataw_pkt, sizeof(uint16_t)));
    EXPECT_TRUE(ft::untouched(&ch.rx_channel.buf_rd, sizeof(uint8_t *)));
    EXPECT_TRUE(ft::untouched(&ch.rtc_slave.regsdb, sizeof(regsdb_st *)));
    EXPECT_TRUE(ft::untouched(&obj->block_node.ad9361_phy, sizeof(void *)));
}

TEST(QueueDepth, FiguresFollowTickRateAndMtu) {
    struct Case {
        uint32_t tick_rate;
        uint16_t mtu;
        uint16_t rx, tx;
    };
    const Case cases[] = {
        {125000000, 8192, 244, 488},      {61440000, 8192, 120, 240},
        {30720000, 4096, 120, 240},       {999, 8192, 0, 0},  // below one tick per millisecond
        {125000000, 1, 33920, 2304},                          // kept in 16 bits
        {4294967295u, 8192, 8388, 16777},
    };
    for (const Case &c : cases) {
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
        dir_ = mkdtemp(tmpl);
        getcwd(old_, sizeof(old_));
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        zflog_file_output_close();
        ASSERT_EQ(chdir(old_), 0);
        system(("rm -rf " + dir_).c_str());
    }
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
    EXPECT_EQ(g_log_file, first);
    ZF_LOGW("second message");
    const std::string text = read_file("tarvo_ecpri_driver.log");
    EXPECT_NE(text.find("first message 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("second message\n"), std::string::npos) << text;
    EXPECT_EQ(ecpri_test::count_of(text, "\n"), 2) << text;
}

TEST_F(LogOutput, LogFileIsAppendedTo) {
    {
        std::ofstream earlier("tarvo_ecpri_driver.log");
        earlier << "earlier line\n";
    }
    zflog_file_output_open("tarvo_ecpri_driver.log");
    ZF_LOGI("appended");
    const std::string text = read_file("tarvo_ecpri_driver.log");
    EXPECT_EQ(text.rfind("earlier line\n", 0), 0u) << text;
    EXPECT_NE(text.find("appended\n"), std::string::npos) << text;
}

TEST_F(LogOutput, UnopenableLogFileKeepsTheKitsOutput) {
    ecpri_test::OutputCapture err(2);
    zflog_file_output_open("no/such/dir/tarvo_ecpri_driver.log");
    EXPECT_EQ(g_log_file, nullptr);
    ZF_LOGE("still reported");
    EXPECT_NE(err.take().find("still reported"), std::string::npos);
}

TEST_F(LogOutput, MessagesAfterTheCloseGoToTheKitsOutputAgain) {
    zflog_file_output_open("tarvo_ecpri_driver.log");
    zflog_file_output_close();
    EXPECT_EQ(g_log_file, nullptr);
    ecpri_test::OutputCapture err(2);
    ZF_LOGE("after close");
    EXPECT_NE(err.take().find("after close"), std::string::npos);
    EXPECT_EQ(read_file("tarvo_ecpri_driver.log").find("after close"), std::string::npos);
}

}  // namespace
