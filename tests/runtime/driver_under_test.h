// A driver object as a caller holds it, on a test's own loopback pair: allocated on the heap
// with undefined contents, defaults filled, started and stopped by the test.
#pragma once

#include <string>

#include "ecpri_driver.h"
#include "loopback.h"

namespace rt {

class DriverUnderTest {
  public:
    static constexpr unsigned char kPattern = 0xA5;

    // Allocates the object and fills the defaults with the pair's addresses.
    explicit DriverUnderTest(const ecpri_test::LoopbackPair &pair);
    // Stops the driver if it still runs, then releases what the transports allocated and the
    // Etherbone socket, which the driver keeps open for the life of the object.
    ~DriverUnderTest();
    DriverUnderTest(const DriverUnderTest &) = delete;
    DriverUnderTest &operator=(const DriverUnderTest &) = delete;

    ecpri_driver_st *get() { return drv_; }
    ecpri_driver_st *operator->() { return drv_; }
    channel_st *channel(int i = 0) { return &drv_->block_node.channel[i]; }

    // ecpri_run_proc; returns what the start printed.
    std::string start();
    // ecpri_stop_proc; returns what the stop printed.
    std::string stop();
    // The receive buffers of the transports: the stop gives them back, a transport set-up
    // made without a start leaves them to the owner.
    void release_receive_buffers();

  private:
    ecpri_test::LoopbackPair pair_;
    ecpri_driver_st *drv_;
    int etherbone_fd_ = -1;
};

}  // namespace rt
