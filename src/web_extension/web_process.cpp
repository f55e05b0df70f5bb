/*
 * Reads the start data the program hands the web process, then builds one Extension that opens the
 * engine log file for appending and connects the engine's page, document and message signals. It
 * forwards those signals to the page bridge and the cookie access. When the engine log opened,
 * each page's console messages are escaped, prefixed and written there. Start installs the crash
 * handlers, the program log, media-source registration and allocator trims before it builds the
 * Extension.
 */
#include "web_extension/web_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <webkit2/webkit-web-extension.h>

#include "platform/logging.h"
#include "protocol/process_messages.h"
#include "shell/dumpfile.h"
#include "web_extension/allocator_trim.h"
#include "web_extension/orva_media_source.h"
#include "web_extension/web_log.h"

namespace Orv::WebProcess {
namespace {

std::string StringMember(GVariant* dict, const char* key) {
  const gchar* value = nullptr;
  // A missing key or a value of another type gives an empty string. The "&s" format borrows the
  // dictionary's string, so it is copied into the returned std::string.
  if (!g_variant_lookup(dict, key, "&s", &value) || value == nullptr) return {};
  return value;
}

// Errors and warnings keep their weight; every other console level, debug included, is logged as
// info.
int SeverityOf(WebKitConsoleMessageLevel level) {
  switch (level) {
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR:
      return platform::logging::LOG_ERROR;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_WARNING:
      return platform::logging::LOG_WARNING;
    default:
      return platform::logging::LOG_INFO;
  }
}

// Page console messages go to the engine's log, as the engine's own diagnostics do.
void OnConsoleMessage(WebKitWebPage*, WebKitConsoleMessage* message, gpointer engineLog) {
  // OnPageCreated packed the descriptor into the signal's user data, so no Extension pointer is
  // needed here.
  const int fd = GPOINTER_TO_INT(engineLog);
  const char* source = webkit_console_message_get_source_id(message);
  const char* text = webkit_console_message_get_text(message);
  // A page's text stays one line, so it cannot forge lines of the program's own.
  std::string line = platform::logging::FormatPrefix(
                         SeverityOf(webkit_console_message_get_level(message)),
                         platform::logging::EscapeControls(source && *source ? source : "console"),
                         static_cast<int>(webkit_console_message_get_line(message))) +
                     platform::logging::EscapeControls(text ? text : "") + "\n";
  (void)!write(fd, line.data(), line.size());
}

int OpenEngineLog(const std::string& file) {
  // An empty path gives -1, which turns console forwarding off. Without O_CREAT a missing file
  // also fails with -1. O_CLOEXEC keeps the descriptor out of child processes.
  return file.empty() ? -1 : open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

}  // namespace

StartData ReadStartData(const GVariant* data) {
  StartData result;
  auto* dict = const_cast<GVariant*>(data);
  // A null variant or one that is not a{sv} yields all-empty start data. The process then has no
  // program folder and writes no program log.
  if (dict == nullptr || !g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT)) return result;
  result.programFolder = StringMember(dict, Protocol::kInitProgramFolder);
  result.startupConfig = StringMember(dict, Protocol::kInitStartupConfig);
  result.engineLogFile = StringMember(dict, Protocol::kInitEngineLogFile);
  result.homeUrl = StringMember(dict, Protocol::kInitHomeUrl);
  result.cookies = StringMember(dict, Protocol::kInitCookies);
  return result;
}

// Members are built in declaration order, so data_ is moved in first and the later initializers
// read data_, not the moved-from argument. The cookie callback calls bridge_, which is built
// before cookies_.
Extension::Extension(WebKitWebExtension* extension, StartData data)
    : data_(std::move(data)),
      engineLog_(OpenEngineLog(data_.engineLogFile)),
      bridge_(extension, data_.programFolder, data_.startupConfig, data_.homeUrl),
      cookies_(data_.cookies,
               [this](uint64_t pageId, const std::string& processId, const std::string& url,
                      const std::string& assigned) {
                 bridge_.SendCookie(pageId, processId, url, assigned);
               }),
      links_(extension) {
  // The static handlers get the Extension back from this user data pointer.
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), this);
  // This signal is connected on the default script world, not per page, so one connection covers
  // the documents of every page.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(OnDocumentCleared), this);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(OnMessage), this);
}

void Extension::OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer self) {
  auto* extension = static_cast<Extension*>(self);
  // Forwarding is connected only when the engine log opened; the descriptor itself rides in the
  // pointer.
  if (extension->engineLog_ >= 0) {
    // These guards keep the deprecation warning for this signal out of the build.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_signal_connect(page, "console-message-sent", G_CALLBACK(OnConsoleMessage),
                     GINT_TO_POINTER(extension->engineLog_));
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // Every document starts with a request (or from a page that made one): the media source is
  // known before any document could hold a media element.
  g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
  // The bridge learns of the page only after both page signals are attached.
  extension->bridge_.PageCreated(page);
}

gboolean Extension::OnSendRequest(WebKitWebPage*, WebKitURIRequest*, WebKitURIResponse*, gpointer) {
  // Each outgoing request triggers the registration step. Returning FALSE lets the request go on
  // unchanged.
  OrvaMediaSourceRegistered();
  return FALSE;
}

void Extension::OnDocumentCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                  gpointer self) {
  auto* extension = static_cast<Extension*>(self);
  extension->bridge_.DocumentCleared(world, page, frame);
  // The bridge handles the cleared document before the cookie access does.
  extension->cookies_.DocumentCleared(world, page, frame);
}

gboolean Extension::OnMessage(WebKitWebExtension*, WebKitUserMessage* message, gpointer self) {
  // The cookie access's answer becomes the signal's return value, telling the engine whether the
  // message was handled.
  return static_cast<Extension*>(self)->cookies_.TakeMessage(message);
}

void Start(WebKitWebExtension* extension, const GVariant* data) {
  // Crash handlers come before every other start step.
  dumpfile::InstallWebProcessCrashHandlers();
  StartData start = ReadStartData(data);
  StartWebProcessLog(start.programFolder);
  StartRegisteringOrvaMediaSource();
  StartAllocatorTrims();
  // The engine never unloads the extension: the object lives as long as the process.
  static Extension* theExtension = nullptr;
  // Only the first call builds the Extension. A later call would still repeat the steps above, but
  // it keeps the existing object and drops its own start data.
  if (!theExtension) theExtension = new Extension(extension, std::move(start));
}

}  // namespace Orv::WebProcess
