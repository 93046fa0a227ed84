// Failed initialisation or destruction of a container's thread primitives ends the process
// through the standard assertion failure, naming the unit and the function. Kept apart from
// the threaded tests: the thread sanitizer reports the provoked misuse itself.
#include <gtest/gtest.h>
#include <pthread.h>

#include "ecpri_driver.h"

namespace {

TEST(PacketQueueDeathTest, FailedDestroyEndsTheProcessNamingTheUnit) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            Queue_ecpkt *q = createQueue_ecpkt(4, "q");
            pthread_mutex_lock(&q->queue_mutex);  // a locked mutex cannot be destroyed
            destroyQueue_ecpkt(q);
        },
        "libecpri/ecpri_driver:[0-9]+: destroyQueue_ecpkt: Assertion `rc == 0' failed");
}

TEST(RegisterDbDeathTest, FailedDestroyEndsTheProcessNamingTheUnit) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            regsdb_st *db = createRegDB();
            pthread_mutex_lock(&db->mutex);
            destroyRegDB(db);
        },
        "libecpri/ecpri_driver:[0-9]+: destroyRegDB: Assertion `rc == 0' failed");
}

}  // namespace
