// The shared libraries carry a static C++ runtime but no unwinder of their own: every
// _Unwind_* call of the runtime's personality routine, of throw and of the landing pads goes
// to the system unwinder, libgcc_s.so.1, the one glibc loads to unwind a cancelled thread.
// With two unwinders a thread cancelled inside a library frame that has clean-ups would be
// unwound by the system one while the library's personality routine handed its context to the
// private one, which aborts. The library still needs only glibc: the unwinder is opened at
// load time, as glibc itself opens it for cancellation.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#pragma GCC visibility push(hidden)
#include <unwind.h>

#define UNWINDER_LIBRARY "libgcc_s.so.1"

// One entry per forwarded call, in the order of the table below.
enum forwarded_call {
    FW_RAISE_EXCEPTION,
    FW_FORCED_UNWIND,
    FW_DELETE_EXCEPTION,
    FW_RESUME,
    FW_RESUME_OR_RETHROW,
    FW_BACKTRACE,
    FW_GET_GR,
    FW_SET_GR,
    FW_GET_IP,
    FW_GET_IP_INFO,
    FW_SET_IP,
    FW_GET_CFA,
    FW_GET_LSDA,
    FW_GET_REGION_START,
    FW_FIND_ENCLOSING_FUNCTION,
    FW_GET_DATA_REL_BASE,
    FW_GET_TEXT_REL_BASE,
    FW_COUNT
};

static const char *const forwarded_names[FW_COUNT] = {
    "_Unwind_RaiseException",
    "_Unwind_ForcedUnwind",
    "_Unwind_DeleteException",
    "_Unwind_Resume",
    "_Unwind_Resume_or_Rethrow",
    "_Unwind_Backtrace",
    "_Unwind_GetGR",
    "_Unwind_SetGR",
    "_Unwind_GetIP",
    "_Unwind_GetIPInfo",
    "_Unwind_SetIP",
    "_Unwind_GetCFA",
    "_Unwind_GetLanguageSpecificData",
    "_Unwind_GetRegionStart",
    "_Unwind_FindEnclosingFunction",
    "_Unwind_GetDataRelBase",
    "_Unwind_GetTextRelBase",
};

static void *forwarded[FW_COUNT];

__attribute__((constructor)) static void open_system_unwinder(void) {
    void *unwinder = dlopen(UNWINDER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (unwinder == NULL)
        return;  // reported at the first unwind, as glibc reports it at the first cancellation
    for (int i = 0; i < FW_COUNT; ++i)
        forwarded[i] = dlsym(unwinder, forwarded_names[i]);
}

// The system unwinder's entry point of one call; without it no unwind can go on.
static void *target(enum forwarded_call call) {
    void *fn = forwarded[call];
    if (fn == NULL) {
        fprintf(stderr, "%s must be installed to unwind (%s)\n", UNWINDER_LIBRARY,
                forwarded_names[call]);
        abort();
    }
    return fn;
}

typedef _Unwind_Reason_Code (*exception_call)(struct _Unwind_Exception *);
typedef _Unwind_Reason_Code (*forced_unwind_call)(struct _Unwind_Exception *, _Unwind_Stop_Fn,
                                                  void *);
typedef void (*exception_void_call)(struct _Unwind_Exception *);
typedef _Unwind_Reason_Code (*backtrace_call)(_Unwind_Trace_Fn, void *);
typedef _Unwind_Word (*get_gr_call)(struct _Unwind_Context *, int);
typedef void (*set_gr_call)(struct _Unwind_Context *, int, _Unwind_Word);
typedef _Unwind_Ptr (*context_ptr_call)(struct _Unwind_Context *);
typedef _Unwind_Ptr (*get_ip_info_call)(struct _Unwind_Context *, int *);
typedef void (*set_ip_call)(struct _Unwind_Context *, _Unwind_Ptr);
typedef _Unwind_Word (*context_word_call)(struct _Unwind_Context *);
typedef void *(*context_address_call)(struct _Unwind_Context *);
typedef void *(*address_call)(void *);

_Unwind_Reason_Code _Unwind_RaiseException(struct _Unwind_Exception *exc) {
    return ((exception_call)target(FW_RAISE_EXCEPTION))(exc);
}

_Unwind_Reason_Code _Unwind_ForcedUnwind(struct _Unwind_Exception *exc, _Unwind_Stop_Fn stop,
                                         void *stop_argument) {
    return ((forced_unwind_call)target(FW_FORCED_UNWIND))(exc, stop, stop_argument);
}

void _Unwind_DeleteException(struct _Unwind_Exception *exc) {
    ((exception_void_call)target(FW_DELETE_EXCEPTION))(exc);
}

void _Unwind_Resume(struct _Unwind_Exception *exc) {
    ((exception_void_call)target(FW_RESUME))(exc);
    abort();  // the unwinder does not return here
}

_Unwind_Reason_Code _Unwind_Resume_or_Rethrow(struct _Unwind_Exception *exc) {
    return ((exception_call)target(FW_RESUME_OR_RETHROW))(exc);
}

_Unwind_Reason_Code _Unwind_Backtrace(_Unwind_Trace_Fn trace, void *trace_argument) {
    return ((backtrace_call)target(FW_BACKTRACE))(trace, trace_argument);
}

_Unwind_Word _Unwind_GetGR(struct _Unwind_Context *context, int index) {
    return ((get_gr_call)target(FW_GET_GR))(context, index);
}

void _Unwind_SetGR(struct _Unwind_Context *context, int index, _Unwind_Word value) {
    ((set_gr_call)target(FW_SET_GR))(context, index, value);
}

_Unwind_Ptr _Unwind_GetIP(struct _Unwind_Context *context) {
    return ((context_ptr_call)target(FW_GET_IP))(context);
}

_Unwind_Ptr _Unwind_GetIPInfo(struct _Unwind_Context *context, int *ip_before_insn) {
    return ((get_ip_info_call)target(FW_GET_IP_INFO))(context, ip_before_insn);
}

void _Unwind_SetIP(struct _Unwind_Context *context, _Unwind_Ptr value) {
    ((set_ip_call)target(FW_SET_IP))(context, value);
}

_Unwind_Word _Unwind_GetCFA(struct _Unwind_Context *context) {
    return ((context_word_call)target(FW_GET_CFA))(context);
}

void *_Unwind_GetLanguageSpecificData(struct _Unwind_Context *context) {
    return ((context_address_call)target(FW_GET_LSDA))(context);
}

_Unwind_Ptr _Unwind_GetRegionStart(struct _Unwind_Context *context) {
    return ((context_ptr_call)target(FW_GET_REGION_START))(context);
}

void *_Unwind_FindEnclosingFunction(void *pc) {
    return ((address_call)target(FW_FIND_ENCLOSING_FUNCTION))(pc);
}

_Unwind_Ptr _Unwind_GetDataRelBase(struct _Unwind_Context *context) {
    return ((context_ptr_call)target(FW_GET_DATA_REL_BASE))(context);
}

_Unwind_Ptr _Unwind_GetTextRelBase(struct _Unwind_Context *context) {
    return ((context_ptr_call)target(FW_GET_TEXT_REL_BASE))(context);
}

#pragma GCC visibility pop
