#include "core/orv_core_pln_manager.h"

#include <cstdint>
#include <mutex>

#include "common/OrvCorePlugin.h"
#include "common/base_exception.h"
#include "core/answer_buffer.h"
#include "core/msg_size_setting.h"
#include "platform/logging.h"

namespace Orv::Core {
namespace {

// Held for a whole first load; a pushed message waits for it before it travels on. Re-entrant,
// so a plugin may push from inside its own PlnInitiliaze or PlnSetParam. Never destroyed: plugins
// may push while the process exits.
std::recursive_mutex& PlnManagerLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

// Lines of this component are known by their position in the shared daily file.
constexpr const char* kLogSource = "OrvCorePlnManager.cpp";

struct PluginLogLine {
  int severity;
  int narrowLine;  // OnLog
  int wideLine;    // OnWLog
};

// Severities a plugin may pass; anything else is written as INFO from a line of its own.
PluginLogLine PluginLogLineFor(int severity) {
  static constexpr PluginLogLine kLines[] = {{platform::logging::LOG_INFO, 33, 55},
                                             {platform::logging::LOG_WARNING, 36, 58},
                                             {platform::logging::LOG_ERROR, 39, 61},
                                             {platform::logging::LOG_FATAL, 42, 64}};
  for (const PluginLogLine& line : kLines) {
    if (line.severity == severity) return line;
  }
  return {platform::logging::LOG_INFO, 45, 67};
}

// `logText` and the loader's text (dlsym's failure; errno says nothing about it).
[[noreturn]] void ThrowMissingSymbol(int line, const char* logText, const char* message) {
  const std::string loaderText = base::LastErrorText();
  LOG_AT_POSITION(kLogSource, line, ERROR) << logText << loaderText;
  // Not an InternalErrorException, so that the dispatch answers with its catch-all reply.
  throw MissingEntryPoint(message);
}

size_t AnswerBufferCharsFromSettings() {
  const std::string msgSize = ReadMsgSizeSetting();
  const AnswerBufferSize size = AnswerBufferSizeFor(msgSize);
  if (size.raised) {
    LOG(WARNING) << "【OrvCorePlnManager】 MsgSize \"" << msgSize
                 << "\" leaves no room for an answer; 1 is used instead.";
  }
  if (size.chars > UINT32_MAX / sizeof(char16_t)) {
    LOG(WARNING) << "【OrvCorePlnManager】 MsgSize \"" << msgSize
                 << "\" asks for an answer buffer of 4 GiB or more; plugin calls will fail.";
  }
  return size.chars;
}

}  // namespace

OrvCorePlnManager* OrvCorePlnManager::GetInstance() {
  static OrvCorePlnManager* instance = new OrvCorePlnManager;  // lives until the process ends
  return instance;
}

OrvCorePlnManager::OrvCorePlnManager() : answerBufferChars_(AnswerBufferCharsFromSettings()) {}

OrvCorePlnManager::~OrvCorePlnManager() {
  // Only reached if someone deletes the instance; PlnUnInitialize is not called.
  std::lock_guard<std::recursive_mutex> guard(PlnManagerLock());
  for (auto& [path, plugin] : plugins_) {
    try {
      plugin->Unload();
    } catch (const base::InternalErrorException& e) {
      LOG(ERROR) << "【OrvCorePlnManager】 " << e.Text();
    }
  }
  plugins_.clear();
  processFunctions_.clear();
}

base::LoadedLibrary* OrvCorePlnManager::LoadPlugin(const std::string& dllPath) {
  std::lock_guard<std::recursive_mutex> guard(PlnManagerLock());
  return LoadLocked(dllPath);
}

base::LoadedLibrary* OrvCorePlnManager::LoadLocked(const std::string& dllPath) {
  if (auto found = plugins_.find(dllPath); found != plugins_.end()) return found->second.get();

  // Nothing is cached until the load is complete; after a failure the next request starts
  // over. A library that loaded but failed later stays mapped: its PlnInitiliaze may have run.
  auto plugin = std::make_unique<base::LoadedLibrary>(dllPath);
  plugin->Load();
  auto initialize = reinterpret_cast<PlnInitiliazeFunc>(plugin->GetFunction("PlnInitiliaze"));
  if (initialize == nullptr) ThrowMissingSymbol(105, "SYMBOL_INIT Fail:", "SYMBOL_INIT 未找到.");
  initialize();
  auto setParam = reinterpret_cast<PlnSetParamFunc>(plugin->GetFunction("PlnSetParam"));
  if (setParam == nullptr) {
    ThrowMissingSymbol(115, "SYMBOL_SETPARAM Fail:", "SYMBOL_SETPARAM 未找到.");
  }
  setParam("LOG", reinterpret_cast<void*>(&OrvCorePlnManager::OnLog));
  setParam("WLOG", reinterpret_cast<void*>(&OrvCorePlnManager::OnWLog));
  setParam("EXEC_CALLBACK", reinterpret_cast<void*>(&OrvCorePlnManager::OnExecCallback));

  base::LoadedLibrary* loaded = plugin.get();
  // Looked up once per load; a plugin without it fails each call, as before.
  processFunctions_[dllPath] =
      reinterpret_cast<PlnOnProcessMessageFunc>(plugin->GetFunction("PlnOnProcessMessage"));
  plugins_.emplace(dllPath, std::move(plugin));
  return loaded;
}

PlnOnProcessMessageFunc OrvCorePlnManager::ProcessFunctionOf(const std::string& dllPath) {
  std::lock_guard<std::recursive_mutex> guard(PlnManagerLock());
  LoadLocked(dllPath);
  return processFunctions_[dllPath];
}

std::u16string OrvCorePlnManager::OnProcessMessage(const std::string& dllPath,
                                                   const std::string& actionKey,
                                                   const std::u16string& args) {
  std::u16string answer;
  OnProcessMessage(dllPath, actionKey, args,
                   [&answer](std::u16string_view text) { answer.assign(text); });
  return answer;
}

void OrvCorePlnManager::OnProcessMessage(const std::string& dllPath, const std::string& actionKey,
                                         const std::u16string& args,
                                         const std::function<void(std::u16string_view)>& answered) {
  const PlnOnProcessMessageFunc process = ProcessFunctionOf(dllPath);
  if (process == nullptr) {
    ThrowMissingSymbol(170, "SYMBOL_PROCMESSAGE Fail:", "SYMBOL_PROCMESSAGE 未找到.");
  }
  AnswerBuffer buffer(answerBufferChars_);
  int outLength = 0;
  process(actionKey.c_str(), args.c_str(), buffer.data(), &outLength);
  answered(buffer.Answer(outLength));
}

void OrvCorePlnManager::OnLog(int severity, const char* text) {
  const PluginLogLine line = PluginLogLineFor(severity);
  LOG_FROM(kLogSource, line.narrowLine, line.severity) << (text != nullptr ? text : "");
}

void OrvCorePlnManager::OnWLog(int severity, const char16_t* text) {
  const PluginLogLine line = PluginLogLineFor(severity);
  LOG_FROM(kLogSource, line.wideLine, line.severity) << (text != nullptr ? text : u"");
}

void OrvCorePlnManager::OnExecCallback(const char* uid, const char16_t* result) {
  // A push waits while a plugin loads, but does not hold the lock on its way: it may wait for
  // room in the answer queue, and no load or other plugin's push may wait for it.
  { std::lock_guard<std::recursive_mutex> guard(PlnManagerLock()); }
  const ResponseFunc callback = GetInstance()->execCallback();
  if (callback == nullptr) return;
  // The plugin's thread is not ours to unwind: a failure on the way to the page ends here.
  try {
    callback(uid != nullptr ? uid : "", result != nullptr ? result : u"");
  } catch (...) {
    LOG(ERROR) << "【OrvCorePlnManager::OnExecCallback】 the response for " << (uid ? uid : "")
               << " failed on its way.";
  }
}

}  // namespace Orv::Core
