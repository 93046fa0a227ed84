// A pseudo-terminal pair in raw mode: the master side for the transport, the slave side's
// path for libmodbus's RTU context. The slave stays open here too, so that the master reads
// no hang-up while libmodbus has it closed.
#pragma once

#include <string>

namespace emu {

class PtyPair {
  public:
    PtyPair();  // throws std::system_error
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    int master() const { return master_; }
    const std::string &slave_path() const { return slave_path_; }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
};

}  // namespace emu
