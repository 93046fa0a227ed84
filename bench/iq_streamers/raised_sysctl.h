// A host-wide setting under /proc/sys (a number, such as net.core.rmem_max) raised for the
// benchmark's run and put back afterwards: when the object goes, and on SIGINT or SIGTERM,
// whose handler restores every raised setting and then ends the process by the same signal.
#pragma once

#include <string>

namespace iqbench {

class RaisedSysctl {
  public:
    // Raises the setting at `path` to `wanted` when it is lower and the process may write it;
    // otherwise leaves it as it is.
    RaisedSysctl(const std::string &path, long wanted);
    ~RaisedSysctl();  // puts the earlier value back when it raised the setting
    RaisedSysctl(const RaisedSysctl &) = delete;
    RaisedSysctl &operator=(const RaisedSysctl &) = delete;

    long before() const { return before_; }  // -1 when the setting could not be read
    bool raised() const { return slot_ >= 0; }

  private:
    std::string path_;
    long before_;
    int slot_ = -1;  // its entry in the signal handler's list of settings to put back
};

// The setting's value, or -1 when it cannot be read.
long read_sysctl(const std::string &path);

}  // namespace iqbench
