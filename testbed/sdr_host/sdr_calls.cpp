#include "sdr_calls.h"

#include <dlfcn.h>

#include <iterator>
#include <vector>

namespace sdrhost {

namespace {

// Fn comes from the table's field; dlsym can't check that the symbol really has that type. The
// first dlerror() clears any older message.
template <typename Fn>
bool look_up(void *handle, const char *name, Fn &fn, std::string &error) {
    dlerror();
    void *p = dlsym(handle, name);
    if (p == nullptr) {
        error = std::string("dlsym ") + name + ": " + (dlerror() ?: "not found");
        return false;
    }
    fn = reinterpret_cast<Fn>(p);
    return true;
}

// The && chain stops at the first missing name, so its error is kept and later fields stay null.
bool look_up_all(void *h, SdrCalls &c, std::string &e) {
    return look_up(h, "check_driver_obj_exist", c.check_signature, e) &&
           look_up(h, "msdr_open", c.open, e) &&
           look_up(h, "msdr_set_default_start_params", c.set_default_start_params, e) &&
           look_up(h, "msdr_start", c.start, e) && look_up(h, "msdr_stop", c.stop, e) &&
           look_up(h, "msdr_set_tx_gain", c.set_tx_gain, e) &&
           look_up(h, "msdr_set_rx_gain", c.set_rx_gain, e) &&
           look_up(h, "msdr_get_tx_gain", c.get_tx_gain, e) &&
           look_up(h, "msdr_get_rx_gain", c.get_rx_gain, e) &&
           look_up(h, "msdr_get_abs_tx_power", c.get_abs_tx_power, e) &&
           look_up(h, "msdr_get_abs_rx_power", c.get_abs_rx_power, e) &&
           look_up(h, "sdr_get_tai_time", c.get_tai_time, e) &&
           look_up(h, "msdr_write", c.write, e) && look_up(h, "msdr_read", c.read, e) &&
           look_up(h, "get_realtime", c.board_time, e) && look_up(h, "msdr_close", c.close, e) &&
           look_up(h, "msdr_get_stats", c.get_stats, e) &&
           look_up(h, "msdr_dump_info", c.dump_info, e) &&
           look_up(h, "msdr_radio_loopback", c.radio_loopback, e);
}

}  // namespace

SdrLibrary::SdrLibrary(const std::string &path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *why = dlerror();
        error_ = std::string("dlopen ") + path + ": " + (why ? why : "failed");
        return;
    }
    // If a lookup fails the handle stays open, so symbol() still works until the destructor.
    look_up_all(handle_, calls_, error_);
}

SdrLibrary::~SdrLibrary() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

void *SdrLibrary::symbol(const char *name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

std::unique_ptr<SdrLibrary> open_library(const std::string &path, std::string &error) {
    error.clear();
    const std::vector<std::string> names =
        path.empty() ? std::vector<std::string>(std::begin(kLibraryNames), std::end(kLibraryNames))
                     : std::vector<std::string>{path};
    for (const std::string &name : names) {
        auto library = std::make_unique<SdrLibrary>(name);
        if (library->ok()) {
            error.clear();
            return library;
        }
        error += (error.empty() ? "" : "; ") + library->error();
    }
    return nullptr;
}

}  // namespace sdrhost
