#pragma once
// The plugin interface, and the plugin side of it that every plugin compiles in.
//
// A plugin is a shared library "plugins/K/K.pln" under the host program's folder. It links the
// target `orv_plugin_side` (which provides PlnInitiliaze, PlnSetParam and PlnUnInitialize) and
// defines PlnOnProcessMessage itself:
//
//   extern "C" ORV_PLN_EXPORT void PlnOnProcessMessage(const char* actionKey,
//       const char16_t* args, char16_t* out, int* outLength);
//
// The host calls PlnInitiliaze once per load, then PlnSetParam with "LOG", "WLOG" and
// "EXEC_CALLBACK", all on its loading thread under its plugin lock. PlnOnProcessMessage runs
// for every request, without a lock, possibly on several threads at once. `out` holds
// MsgSize x 1,048,576 UTF-16 code units and is not cleared; write the answer there and its length
// in code units into *outLength (0 on entry). Everything passed in is valid only during the call.
//
// g_pfnPlnExecCallback may be called from any thread at any time after the host's PlnSetParam
// calls, any number of times per uid. The callbacks copy their texts before they return.
//
// A plugin built outside this repository compiles sdk/OrvPluginSide.cpp in place of the target
// (one command, docs/plugins.md); it logs through g_pfnPlnLog only. The program folder ships
// both files in its sdk/ folder. This header is valid C too: a plugin in C defines all four
// entry points and the three callback variables itself (docs/plugins.md shows one).
//
// Building a plugin (CMake: orv_add_plugin does all of this):
// - link with the runpath $ORIGIN (-Wl,-rpath,'$ORIGIN' -Wl,--enable-new-dtags), so the shared
//   libraries the plugin ships beside its .pln are found there;
// - keep every symbol but the entry points hidden (-fvisibility=hidden, and
//   -Wl,--exclude-libs,ALL for the static libraries it links): the host program exports its own
//   plugin side and its log functions, and a plugin's same-named symbols must not bind to them.
#ifdef __cplusplus
#include <string>
#else
#include <uchar.h>  // char16_t
#endif

#define ORV_PLN_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PlnLogFunc)(int severity, const char* text);
typedef void (*PlnWLogFunc)(int severity, const char16_t* text);
typedef void (*PlnExecCallbackFunc)(const char* uid, const char16_t* result);

typedef void (*PlnInitiliazeFunc)(void);
typedef void (*PlnSetParamFunc)(const char* name, void* function);
typedef void (*PlnOnProcessMessageFunc)(const char* actionKey, const char16_t* args, char16_t* out,
                                        int* outLength);
typedef int (*PlnUnInitializeFunc)(void);

// Sets up this module's log (into the host program's daily file). The name keeps its spelling.
ORV_PLN_EXPORT void PlnInitiliaze(void);
// Stores `function` for the name "LOG", "WLOG" or "EXEC_CALLBACK" (exact match); ignores others.
ORV_PLN_EXPORT void PlnSetParam(const char* name, void* function);
// One request: the plugin's own entry point.
ORV_PLN_EXPORT void PlnOnProcessMessage(const char* actionKey, const char16_t* args, char16_t* out,
                                        int* outLength);
// Forgets the three callbacks; returns 0. The host never calls it.
ORV_PLN_EXPORT int PlnUnInitialize(void);

#ifdef __cplusplus
}  // extern "C"
#endif

// The callbacks the host handed over; empty until its PlnSetParam calls. Each module that
// compiles this code has its own three.
extern PlnLogFunc g_pfnPlnLog;
extern PlnWLogFunc g_pfnPlnWLog;
extern PlnExecCallbackFunc g_pfnPlnExecCallback;

#ifdef __cplusplus

// Opens this module's log on "logs/shell_<date>.log" under the executable's folder (the host
// program's daily file; the name passed in is not used) and writes the start banner.
void PlnInitLogging(std::u16string logFile);
// Today's local date as "year-month-day" without leading zeros, e.g. "2025-3-5".
std::u16string PlnGetDateString();
// The same form for a given date.
std::string PlnFormatDate(int year, int month, int day);
#endif  // __cplusplus
