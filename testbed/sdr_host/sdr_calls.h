// The msdr_* calls of libsdrtarvo as a base-station host's plug-in loader takes them: the
// library is opened with dlopen(RTLD_NOW | RTLD_LOCAL) and every call is looked up by name;
// nothing of the library is linked at build time (sdr_interface.h only gives the types).
#pragma once

#include <memory>
#include <string>

#include "ecpri_version.h"
#include "sdr_interface.h"

namespace sdrhost {

struct SdrCalls {
    decltype(&::check_driver_obj_exist) check_signature;
    decltype(&msdr_open) open;
    decltype(&msdr_set_default_start_params) set_default_start_params;
    decltype(&msdr_start) start;
    decltype(&msdr_stop) stop;
    decltype(&msdr_set_tx_gain) set_tx_gain;
    decltype(&msdr_set_rx_gain) set_rx_gain;
    decltype(&msdr_get_tx_gain) get_tx_gain;
    decltype(&msdr_get_rx_gain) get_rx_gain;
    decltype(&msdr_get_abs_tx_power) get_abs_tx_power;
    decltype(&msdr_get_abs_rx_power) get_abs_rx_power;
    decltype(&sdr_get_tai_time) get_tai_time;
    decltype(&msdr_write) write;
    decltype(&msdr_read) read;
    decltype(&::get_realtime) board_time;
    decltype(&msdr_close) close;
    decltype(&msdr_get_stats) get_stats;
    decltype(&msdr_dump_info) dump_info;
    decltype(&msdr_radio_loopback) radio_loopback;
};

// One loaded copy of the library. Closed (dlclose) when the last owner lets go.
class SdrLibrary {
  public:
    // Opens the library and looks up every call; on failure ok() is false and error() says
    // which step failed.
    explicit SdrLibrary(const std::string &path);
    ~SdrLibrary();
    SdrLibrary(const SdrLibrary &) = delete;
    SdrLibrary &operator=(const SdrLibrary &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    const SdrCalls &calls() const { return calls_; }
    // Looks up a further exported name (nullptr when the library does not export it).
    void *symbol(const char *name) const;

  private:
    void *handle_ = nullptr;
    SdrCalls calls_{};
    std::string error_;
};

#define SDRHOST_TEXT_OF(x) #x
#define SDRHOST_TEXT(x) SDRHOST_TEXT_OF(x)

// What the loader is asked for when no path is given: the library's SONAME (its major version
// is the project's), then its plain name, each found through the loader's search
// (LD_LIBRARY_PATH, RUNPATH, ld.so.conf).
inline constexpr const char *kLibraryNames[] = {"libsdrtarvo.so." SDRHOST_TEXT(ECPRI_VERSION_MAJOR),
                                                "libsdrtarvo.so"};

// Opens the library at `path`, or, when `path` is empty, the first of kLibraryNames the loader
// finds. Nothing when it cannot be opened; `error` then says why (every attempt).
std::unique_ptr<SdrLibrary> open_library(const std::string &path, std::string &error);

}  // namespace sdrhost
