// Command line of the rru_boardsim program.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "program_cli.h"

#include "board_sim.h"
#include "flash_model.h"
#include "uart_core.h"
#include "radio_cores.h"

namespace boardsim {

struct ProgramOptions {
    BoardConfig board;
    bool rx = false;         // start the RX source on every channel
    bool rx_follow = false;  // let the host's RADIO_RX_CMD writes start and stop it
    RxSourceConfig rx_config;
    TxSinkSettings tx;
    std::vector<std::pair<Stream, FaultSpec>> faults;
    // Channel-core model (stream cores, RX engine on RADIO_RX_CMD, error reports, drain hook).
    bool radio = false;
    RadioCoresSettings radio_settings;
    DrainHook drain;
    double run_time = 0;        // seconds; 0: until SIGINT or SIGTERM
    double stats_interval = 0;  // seconds between counter lines; 0: none
    // UART core and flash, attached only when asked for.
    bool uart = false;
    UartConfig uart_config;
    std::string uart_pty;  // link to the pseudo-terminal of the UART's far side
    bool flash = false;
    FlashConfig flash_config;
    std::string flash_image;

    // SPI master: reads of its control register that show a transfer busy (UINT32_MAX: never).
    uint32_t spi_busy_polls = 0;
};

// The program's command line; its options write into `o`, which must outlive it.
std::unique_ptr<program_cli::App> make_command_line(ProgramOptions &o);

// The options of an argument list (without the program name); throws std::invalid_argument
// with a message naming the bad option.
ProgramOptions parse_options(const std::vector<std::string> &args);
std::string usage();

// "etherbone:delay:150" -> (EtherboneReply, Delay 150 ms); also :COUNT and :SKIP after it.
std::pair<Stream, FaultSpec> parse_fault(const std::string &text);

}  // namespace boardsim
