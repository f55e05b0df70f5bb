#include "web_extension/web_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <webkit2/webkit-web-extension.h>

#include "platform/logging.h"
#include "protocol/process_messages.h"
#include "shell/dumpfile.h"
#include "web_extension/cookie_access.h"
#include "web_extension/page_bridge.h"

namespace Orv::WebProcess {
namespace {

StartData g_data;
int g_engineLog = -1;

std::string StringMember(GVariant* dict, const char* key) {
  const gchar* value = nullptr;
  if (!g_variant_lookup(dict, key, "&s", &value) || value == nullptr) return {};
  return value;
}

int SeverityOf(WebKitConsoleMessageLevel level) {
  switch (level) {
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR:
      return logging::LOG_ERROR;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_WARNING:
      return logging::LOG_WARNING;
    default:
      return logging::LOG_INFO;
  }
}

// Page console messages go to the engine's log, as the engine's own diagnostics do.
void OnConsoleMessage(WebKitWebPage*, WebKitConsoleMessage* message, gpointer) {
  if (g_engineLog < 0) return;
  const char* source = webkit_console_message_get_source_id(message);
  std::string line =
      logging::FormatPrefix(SeverityOf(webkit_console_message_get_level(message)),
                            source && *source ? source : "console",
                            static_cast<int>(webkit_console_message_get_line(message))) +
      (webkit_console_message_get_text(message) ? webkit_console_message_get_text(message) : "") +
      "\n";
  (void)!write(g_engineLog, line.data(), line.size());
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  g_signal_connect(page, "console-message-sent", G_CALLBACK(OnConsoleMessage), nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace

StartData ReadStartData(const GVariant* data) {
  StartData result;
  auto* dict = const_cast<GVariant*>(data);
  if (dict == nullptr || !g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT)) return result;
  result.programFolder = StringMember(dict, Adapter::kInitProgramFolder);
  result.startupConfig = StringMember(dict, Adapter::kInitStartupConfig);
  result.engineLogFile = StringMember(dict, Adapter::kInitEngineLogFile);
  result.homeUrl = StringMember(dict, Adapter::kInitHomeUrl);
  return result;
}

const StartData& Data() { return g_data; }

void Start(WebKitWebExtension* extension, const GVariant* data) {
  dumpfile::InstallWebProcessCrashHandlers();
  g_data = ReadStartData(data);
  if (!g_data.engineLogFile.empty()) {
    g_engineLog = open(g_data.engineLogFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  StartCookieAccess(extension, data);
  Adapter::StartPageBridge(extension, g_data.programFolder, g_data.startupConfig,
                           g_data.homeUrl);
}

}  // namespace Orv::WebProcess
