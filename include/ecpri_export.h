/* Symbol visibility for the driver's exported C interface. */
#ifndef ECPRI_EXPORT_H
#define ECPRI_EXPORT_H

#if defined(__GNUC__)
#define ECPRI_API __attribute__((visibility("default")))
#else
#define ECPRI_API
#endif

#ifdef __cplusplus
#define ECPRI_EXTERN_C_BEGIN extern "C" {
#define ECPRI_EXTERN_C_END }
#else
#define ECPRI_EXTERN_C_BEGIN
#define ECPRI_EXTERN_C_END
#endif

#endif
