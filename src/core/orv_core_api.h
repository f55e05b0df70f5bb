#pragma once
// The plugin core's plain functions, called by the shell on its main thread. Every function
// returns 1; a failed request reaches the page as a reply text. Texts are copied before use.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "common/program_layout.h"

// Receives every answer and pushed message: uid (narrow) and result (UTF-16), both
// NUL-terminated and valid only during the call.
using ResponseCallback = void (*)(const char* uid, const char16_t* result);

// Empty at start; the shell sets it right after OrvCoreInitialize, OrvCoreUnInitialize empties it.
extern std::atomic<ResponseCallback> g_coreResponseCallback;

// Plugins load from the layout's plugins folder only; without a layout, none loads.
int OrvCoreInitialize(const std::optional<common::ProgramLayout>& layout);
int OrvCoreUnInitialize();
// Runs the request on the work pool; the answer arrives through g_coreResponseCallback.
int OrvCorePostRequest(const char16_t* args, const char* uid, const char* pluginKey,
                       const char* actionKey);
// A page's request: the same, with args as UTF-8 of `argsBytes` bytes (NULs kept), which
// become UTF-16 on the pool thread that runs the request.
int OrvCorePostPageRequest(const char* argsUtf8, size_t argsBytes, const char* uid,
                           const char* pluginKey, const char* actionKey);
// Runs the request on the calling thread and copies the answer's code units (no terminator) to
// *outBuffer, which holds kSendRequestBufferChars code units; an answer longer than that is cut
// there (never inside a surrogate pair). *outLength is the count written, 0 on failure.
int OrvCoreSendRequest(const char16_t* args, char** outBuffer, const char* uid,
                       const char* pluginKey, const char* actionKey, int* outLength);
// The core's response function: passes the answer (NUL-terminated at its end) to
// g_coreResponseCallback, if one is set.
void OrvCoreForwardResponse(const std::string& uid, std::u16string_view result);

// Code units in the buffer of OrvCoreSendRequest's caller (131,070 bytes).
constexpr int kSendRequestBufferChars = 65535;
