/*
 * Exposes the plugin core to the shell as plain functions that pass each request to the OrvCore
 * singleton, after turning null text pointers into empty strings. Posted requests return at once.
 * Their answers come back later through OrvCoreForwardResponse, which the core receives at
 * initialization and which hands them to the shell's callback in g_coreResponseCallback.
 * OrvCoreSendRequest instead waits for the answer and copies as much of it as fits into the
 * caller's fixed-size buffer.
 */
#include "core/orv_core_api.h"

#include <algorithm>
#include <cstring>

#include "core/orv_core.h"
#include "core/orv_core_pln_manager.h"
#include "platform/logging.h"
#include "platform/work_pool.h"

using Orv::Core::OrvCore;
using Orv::Core::OrvCorePlnManager;

// Atomic so that setting or clearing it needs no lock against a forward that is running.
std::atomic<ResponseCallback> g_coreResponseCallback{nullptr};

namespace {

std::string Copy(const char* text) { return text != nullptr ? text : ""; }
std::u16string Copy(const char16_t* text) { return text != nullptr ? text : u""; }

// How much of the answer fits the caller's buffer without splitting a surrogate pair.
size_t FittingLength(const std::u16string& answer) {
  size_t length = std::min(answer.size(), static_cast<size_t>(kSendRequestBufferChars));
  // Example: a 70,000-unit answer with a high surrogate at index 65,534 gives 65,534, which leaves
  // the whole pair out; an answer that fits is never shortened.
  const bool cutsPair = length < answer.size() && length > 0 && answer[length - 1] >= 0xD800 &&
                        answer[length - 1] <= 0xDBFF;
  return cutsPair ? length - 1 : length;
}

}  // namespace

int OrvCoreInitialize(const std::optional<common::ProgramLayout>& layout) {
  OrvCore* core = OrvCore::GetInstance();
  core->SetPluginsFolder(layout ? layout->plugins : std::string());
  core->SetResponseCallback(&OrvCoreForwardResponse);
  core->ArmPluginManager();
  // The pool's threads start now rather than inside the first request.
  platform::SharedWorkPool();
  return 1;
}

int OrvCoreUnInitialize() {
  OrvCore::GetInstance()->Close();
  g_coreResponseCallback.store(nullptr);
  return 1;
}

int OrvCorePostRequest(const char16_t* args, const char* uid, const char* pluginKey,
                       const char* actionKey) {
  OrvCore::GetInstance()->OnTaskAction(Copy(uid), Copy(pluginKey), Copy(actionKey), Copy(args));
  return 1;
}

int OrvCorePostPageRequest(const char* argsUtf8, size_t argsBytes, const char* uid,
                           const char* pluginKey, const char* actionKey) {
  LOG(TRACE) << "【OrvCorePostPageRequest】 " << Copy(uid) << " " << Copy(pluginKey) << "."
             << Copy(actionKey) << ", " << argsBytes << " bytes";
  OrvCore::GetInstance()->OnPageTaskAction(Copy(uid), Copy(pluginKey), Copy(actionKey),
                                           argsUtf8 ? std::string(argsUtf8, argsBytes) : "");
  return 1;
}

int OrvCoreSendRequest(const char16_t* args, char** outBuffer, const char* uid,
                       const char* pluginKey, const char* actionKey, int* outLength) {
  const std::u16string answer =
      OrvCore::GetInstance()->SynNotify(Copy(uid), Copy(pluginKey), Copy(actionKey), Copy(args));
  size_t written = 0;
  // Both the pointer and the buffer it names must be set; otherwise nothing is copied and the
  // count stays 0.
  if (outBuffer != nullptr && *outBuffer != nullptr) {
    written = FittingLength(answer);
    // The byte count is code units times two, so the char buffer receives raw UTF-16.
    std::memcpy(*outBuffer, answer.data(), written * sizeof(char16_t));
  }
  if (written < answer.size()) {
    LOG(WARNING) << "【OrvCoreSendRequest】 answer of " << answer.size() << " code units cut to "
                 << written << ".";
  }
  if (outLength != nullptr) *outLength = static_cast<int>(written);
  return 1;
}

void OrvCoreForwardResponse(const std::string& uid, std::u16string_view result) {
  LOG(TRACE) << "【OrvCoreForwardResponse】 " << uid << ", " << result.size() << " code units";
  // Loaded once, so the callback that was tested is the one called even if it is cleared in the
  // meantime.
  if (const ResponseCallback callback = g_coreResponseCallback.load()) {
    callback(uid.c_str(), result.data());
  }
}
