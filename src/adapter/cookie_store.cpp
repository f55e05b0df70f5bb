#include "adapter/cookie_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <webkit2/webkit2.h>

#include <ctime>
#include <fstream>
#include <iterator>

#include "protocol/cookie_jar.h"
#include "protocol/process_messages.h"

namespace Orv::Adapter {
namespace {

// Writes wait this long for the changes that follow (a page often sets several at once).
constexpr guint kWriteDelaySeconds = 1;

struct Store {
  std::string file;
  bool keepSessionCookies = false;
  CookieJar jar;
  guint pendingWrite = 0;  // the timer of the next write; 0 when the file is up to date
};

Store& TheStore() {
  static Store* store = new Store;  // used until the last message of the last view
  return *store;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whole or not at all, and readable by the user alone.
void WriteJar() {
  Store& store = TheStore();
  if (store.file.empty()) return;
  const std::string folder = store.file.substr(0, store.file.rfind('/'));
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return;
  const std::string text = store.jar.Serialize(Now(), store.keepSessionCookies);
  const std::string temporary = store.file + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written || rename(temporary.c_str(), store.file.c_str()) != 0) unlink(temporary.c_str());
}

gboolean OnWriteDue(gpointer) {
  TheStore().pendingWrite = 0;
  WriteJar();
  return G_SOURCE_REMOVE;
}

void WriteSoon() {
  Store& store = TheStore();
  if (store.pendingWrite == 0) {
    store.pendingWrite = g_timeout_add_seconds(kWriteDelaySeconds, OnWriteDue, nullptr);
  }
}

gboolean OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kSetCookieMessage) != 0) return FALSE;
  const std::vector<std::string> items =
      VariantToStringList(webkit_user_message_get_parameters(message));
  if (items.size() == 3 && TheStore().jar.Set(items[1], items[2], Now())) {
    WriteSoon();
    // Every other web process of the program takes it too; the sender knows its own id.
    webkit_web_context_send_message_to_all_extensions(
        webkit_web_view_get_context(view),
        webkit_user_message_new(kSetCookieMessage, StringListToVariant(items)));
  }
  return TRUE;
}

}  // namespace

void OpenCookieStore(const platform::ProgramLayout& layout, bool keepSessionCookies) {
  Store& store = TheStore();
  store.file = layout.tempCache + "/orva-cookies.json";
  store.keepSessionCookies = keepSessionCookies;
  store.jar = CookieJar::Parse(ReadText(store.file), Now(), keepSessionCookies);
}

std::string CookieStartData() { return TheStore().jar.Serialize(Now(), true); }

void WatchCookies(WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(OnUserMessage), nullptr);
}

std::string CookieStoreFile() { return TheStore().file; }

void FlushCookieStore() {
  Store& store = TheStore();
  if (store.pendingWrite == 0) return;
  g_source_remove(store.pendingWrite);
  store.pendingWrite = 0;
  WriteJar();
}

}  // namespace Orv::Adapter
