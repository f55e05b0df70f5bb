#include "core/orv_core.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "common/as_task.h"
#include "common/base_exception.h"
#include "common/utf16_text.h"
#include "core/orv_core_pln_manager.h"
#include "core/plugin_path.h"
#include "platform/logging.h"

namespace Orv::Core {
namespace {

// The error lines of a request are known by their position in the shared daily file.
constexpr const char* kLogSource = "OrvCore.cpp";
constexpr char16_t kInternalErrorReply[] = u"OnTaskAction InteralErr。";
constexpr char16_t kOtherErrorReply[] = u"OnTaskAction other Err。";

// Written by SetPluginsFolder before requests come in, then only read.
std::string g_pluginsDir;

// Guards the closed flag, the writes of the response function and g_pluginsDir. Never held
// together with the plugin manager's lock.
std::mutex& CoreLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

}  // namespace

OrvCore* OrvCore::GetInstance() {
  static OrvCore* instance = new OrvCore;  // lives until the process ends
  return instance;
}

OrvCore::OrvCore() = default;

void OrvCore::SetPluginsFolder(const std::string& pluginsFolder) {
  std::lock_guard<std::mutex> guard(CoreLock());
  // An empty plugins folder refuses every plugin key: plugins load only from the program's own.
  g_pluginsDir = pluginsFolder;
  if (pluginsFolder.empty()) {
    LOG(ERROR) << "【OrvCore】the program folder is unknown; no plugin will be loaded";
  }
}

OrvCore::~OrvCore() { Close(); }

void OrvCore::SetResponseCallback(ResponseFunc callback) {
  std::lock_guard<std::mutex> guard(CoreLock());
  if (!closed_) responseCallback_.store(callback);
}

void OrvCore::ArmPluginManager() {
  std::lock_guard<std::mutex> guard(CoreLock());
  OrvCorePlnManager::GetInstance()->SetExecCallback(responseCallback_.load());
}

void OrvCore::Close() {
  std::lock_guard<std::mutex> guard(CoreLock());
  if (closed_) return;
  closed_ = true;
  responseCallback_.store(nullptr);
}

std::string OrvCore::DllPathFor(const std::string& pluginKey, const char* caller) const {
  if (g_pluginsDir.empty()) return {};
  if (auto path = PluginPathFor(g_pluginsDir, pluginKey)) return *path;
  LOG(WARNING) << "【OrvCore::" << caller << "】 pluginKey \"" << pluginKey
               << "\" is not a plain name; nothing is loaded.";
  return {};
}

void OrvCore::Respond(const std::string& uid, std::u16string_view result) const {
  if (const ResponseFunc callback = responseCallback_.load()) callback(uid, result);
}

template <typename Args>
void OrvCore::QueueTaskAction(std::string uid, const std::string& pluginKey, std::string actionKey,
                              Args args, std::u16string (*toUtf16)(Args)) {
  // A key that names no plugin is refused inside the task, so its reply arrives the way every
  // other reply does: later, from a pool thread.
  std::string dllPath = DllPathFor(pluginKey, "OnTaskAction");
  // Each plugin is a lane of the pool: one whose calls all block leaves threads to the others.
  const uint64_t lane = dllPath.empty() ? 0 : std::hash<std::string>{}(dllPath) | 1;
  std::function<void(std::string, std::string, std::string, Args)> run =
      [this, toUtf16](std::string u, std::string p, std::string a, Args s) {
        RunTaskAction(std::move(u), std::move(p), std::move(a), toUtf16(std::move(s)));
      };
  // A request the pool cannot give a thread to is still answered.
  std::function<void()> refused = [this, uid, actionKey] { RefuseTaskAction(uid, actionKey); };
  base::AsTask::Queue(
      base::AsTaskFactory::NewTask(std::move(run), std::move(uid), std::move(dllPath),
                                   std::move(actionKey), std::move(args)),
      std::move(refused), lane);
}

void OrvCore::OnTaskAction(std::string uid, std::string pluginKey, std::string actionKey,
                           std::u16string args) {
  QueueTaskAction<std::u16string>(std::move(uid), pluginKey, std::move(actionKey), std::move(args),
                                  [](std::u16string text) { return text; });
}

void OrvCore::OnPageTaskAction(std::string uid, std::string pluginKey, std::string actionKey,
                               std::string argsUtf8) {
  QueueTaskAction<std::string>(std::move(uid), pluginKey, std::move(actionKey), std::move(argsUtf8),
                               [](std::string text) { return commonFunction::Utf8ToUtf16(text); });
}

void OrvCore::RefuseTaskAction(const std::string& uid, const std::string& actionKey) {
  LOG(ERROR) << "【OrvCore::OnTaskAction】 no thread could run the request; msgId:" << uid
             << ", actionKey: " << actionKey;
  try {
    Respond(uid, kOtherErrorReply);
  } catch (...) {
    LOG(ERROR) << "【OrvCore::OnTaskAction】 the error reply for " << uid << " was not delivered.";
  }
}

void OrvCore::RunTaskAction(std::string uid, std::string dllPath, std::string actionKey,
                            std::u16string args) {
  // Error replies must not fail the pool thread, whatever the response chain throws.
  auto replyQuietly = [this, &uid](const char16_t* reply) {
    try {
      Respond(uid, reply);
    } catch (...) {
      LOG(ERROR) << "【OrvCore::OnTaskAction】 the error reply for " << uid
                 << " was not delivered.";
    }
  };
  auto logOther = [&](int lastError) {
    LOG_AT_POSITION(kLogSource, 114, ERROR)
        << "【OrvCore::OnTaskAction】 other Err。"
        << "msgId:" << uid << ", pluginkey: " << dllPath << ", actionKey: " << actionKey;
    LOG_AT_POSITION(kLogSource, 115, ERROR)
        << "【OrvCore::OnTaskAction】last error： " << lastError;
  };
  try {
    if (dllPath.empty()) throw base::InternalErrorException("no plugin of that name");
    OrvCorePlnManager::GetInstance()->OnProcessMessage(
        dllPath, actionKey, args,
        [this, &uid](std::u16string_view answer) { Respond(uid, answer); });
  } catch (const base::InternalErrorException& e) {
    LOG_AT_POSITION(kLogSource, 108, ERROR) << "【OrvCore::OnTaskAction】 interalErr:" << e.Text();
    replyQuietly(kInternalErrorReply);
  } catch (...) {
    logOther(errno);
    replyQuietly(kOtherErrorReply);
  }
}

std::u16string OrvCore::SynNotify(std::string /*uid*/, std::string pluginKey, std::string actionKey,
                                  std::u16string args) {
  const std::string dllPath = DllPathFor(pluginKey, "SynNotify");
  try {
    if (dllPath.empty()) throw base::InternalErrorException("no plugin of that name");
    return OrvCorePlnManager::GetInstance()->OnProcessMessage(dllPath, actionKey, args);
  } catch (...) {
  }
  LOG_AT_POSITION(kLogSource, 137, ERROR) << "OrvCore::SynNotify 调用出错。";
  return {};
}

}  // namespace Orv::Core
