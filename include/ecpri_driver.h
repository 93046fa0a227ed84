/* The radio driver's exported C interface. */
#ifndef ECPRI_DRIVER_H
#define ECPRI_DRIVER_H

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#include "ecpri_dev_type.h"
#include "ecpri_export.h"

ECPRI_EXTERN_C_BEGIN

/* ---- Driver object defaults and transports ---- */

ECPRI_API int ecpri_init_value(ecpri_driver_st *ecpri_driver_obj);
ECPRI_API int update_max_qunum(channel_st *driver_channel_ptnr);
ECPRI_API int ecpri_transport_init(ecpri_driver_st *ecpri_driver_obj, const char *device_name);

/* ---- Packet queues ---- */

ECPRI_API QNode_ecpkt *newNode_ecpkt(ecpri_pkt_t k);
ECPRI_API Queue_ecpkt *createQueue_ecpkt(uint32_t n_pkt_max, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
ECPRI_API void enQueue_ecpkt(Queue_ecpkt *q, ecpri_pkt_t k);
ECPRI_API void deQueue_ecpkt(Queue_ecpkt *q);
ECPRI_API void destroyQueue_ecpkt(Queue_ecpkt *q);

/* ---- Thread-primitive wrappers and thread set-up ---- */

ECPRI_API int pthread_mutex_init_rc_errors(pthread_mutex_t *mutex, const pthread_mutexattr_t *attr);
ECPRI_API int pthread_cond_init_rc_errors(pthread_cond_t *cond, const pthread_condattr_t *attr);
ECPRI_API int pthread_mutex_lock_rc_errors(pthread_mutex_t *mutex);
ECPRI_API int pthread_mutex_trylock_rc_errors(pthread_mutex_t *mutex);
ECPRI_API int pthread_mutex_unlock_rc_errors(pthread_mutex_t *mutex);
ECPRI_API int pthread_cond_broadcast_rc_errors(pthread_cond_t *cond);
ECPRI_API int pthread_cond_timedwait_rc_errors(pthread_cond_t *cond, pthread_mutex_t *mutex,
                                               const struct timespec *abstime);
ECPRI_API int pthread_cond_destroy_rc_errors(pthread_cond_t *cond);
ECPRI_API void thread_configure(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- Register database ---- */

ECPRI_API regsdb_st *createRegDB(void);
ECPRI_API int findindexRegDB(regsdb_st *rdb, rtc_reg_st rtcs_reg);
ECPRI_API int readRegDB(regsdb_st *rdb, rtc_reg_st *rtcs_reg, uint16_t index);
ECPRI_API int insertRegDB(regsdb_st *rdb, rtc_reg_st rtcs_reg);
ECPRI_API int replaceRegDB(regsdb_st *rdb, rtc_reg_st rtcs_reg, uint16_t index);
ECPRI_API int broadcastRegDB(regsdb_st *rdb);
ECPRI_API int readRegBlkDB(regsdb_st *rdb, rtc_reg_st *rtcs_reg, uint16_t index, uint32_t flags,
                           struct timespec ts);
ECPRI_API int deleteRegDB(regsdb_st *rdb, uint16_t index);
ECPRI_API void destroyRegDB(regsdb_st *rdb);

/* ---- Driver start and stop ---- */

/* ---- Workers ---- */

/* ---- Real-time-control master and slave ---- */

/* ---- IQ streamers and channel workers ---- */

/* ---- Sample-format converters ---- */

/* ---- Etherbone register transport ---- */

ECPRI_EXTERN_C_END

#endif
