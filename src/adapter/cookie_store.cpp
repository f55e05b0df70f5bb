#include "adapter/cookie_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <webkit2/webkit2.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "protocol/cookie_jar.h"
#include "protocol/process_messages.h"

namespace Orv::Adapter {
using Protocol::CookieJar;
using Protocol::kSetCookieMessage;
using Protocol::StringListToVariant;

namespace {

// Writes wait this long for the changes that follow (a page often sets several at once).
constexpr guint kWriteDelaySeconds = 1;

struct Store {
  std::mutex lock;  // the fields below; the engine's context is the main thread's alone
  std::string file;
  bool keepSessionCookies = false;
  CookieJar jar;
  guint pendingWrite = 0;  // the timer of the next write; 0 when the file is up to date
  WebKitWebContext* context = nullptr;  // weak: the engine's, gone at its end
};

Store& TheStore() {
  static Store* store = new Store;  // used until the last channel's reader ends
  return *store;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whole or not at all, and readable by the user alone. Main thread.
void WriteJar(const std::string& file, const std::string& text) {
  if (file.empty()) return;
  const std::string folder = file.substr(0, file.rfind('/'));
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return;
  const std::string temporary = file + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written || rename(temporary.c_str(), file.c_str()) != 0) unlink(temporary.c_str());
}

// Takes the change that was waiting, if any; false when there was none.
bool TakePendingLocked(Store& store, std::string& file, std::string& text) {
  if (store.pendingWrite == 0) return false;
  store.pendingWrite = 0;
  file = store.file;
  text = store.jar.Serialize(Now(), store.keepSessionCookies);
  return true;
}

gboolean OnWriteDue(gpointer) {
  Store& store = TheStore();
  std::string file, text;
  {
    std::lock_guard<std::mutex> guard(store.lock);
    if (!TakePendingLocked(store, file, text)) return G_SOURCE_REMOVE;
  }
  WriteJar(file, text);
  return G_SOURCE_REMOVE;
}

// The timer runs on the main loop, whichever thread adds it.
void WriteSoonLocked(Store& store) {
  if (store.pendingWrite == 0) {
    store.pendingWrite = g_timeout_add_seconds(kWriteDelaySeconds, OnWriteDue, nullptr);
  }
}

// Every other web process of the program takes the assignment too; the sender knows its own id.
gboolean PassOn(gpointer data) {
  std::unique_ptr<std::vector<std::string>> items(static_cast<std::vector<std::string>*>(data));
  if (WebKitWebContext* context = TheStore().context) {
    webkit_web_context_send_message_to_all_extensions(
        context, webkit_user_message_new(kSetCookieMessage, StringListToVariant(*items)));
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void TakeCookie(const std::string& processId, const std::string& url, const std::string& assigned) {
  Store& store = TheStore();
  {
    std::lock_guard<std::mutex> guard(store.lock);
    if (!store.jar.Set(url, assigned, Now())) return;
    WriteSoonLocked(store);
  }
  // In the order taken: one main-loop priority keeps its sources in the order they were added.
  g_idle_add(PassOn, new std::vector<std::string>{processId, url, assigned});
}

void OpenCookieStore(const common::ProgramLayout& layout, bool keepSessionCookies,
                     WebKitWebContext* context) {
  Store& store = TheStore();
  if (store.context)
    g_object_remove_weak_pointer(G_OBJECT(store.context),
                                 reinterpret_cast<gpointer*>(&store.context));
  store.context = context;
  if (context)
    g_object_add_weak_pointer(G_OBJECT(context), reinterpret_cast<gpointer*>(&store.context));
  std::lock_guard<std::mutex> guard(store.lock);
  store.file = layout.tempCache + "/orva-cookies.json";
  store.keepSessionCookies = keepSessionCookies;
  store.jar = CookieJar::Parse(ReadText(store.file), Now(), keepSessionCookies);
}

std::string CookieStartData() {
  Store& store = TheStore();
  std::lock_guard<std::mutex> guard(store.lock);
  return store.jar.Serialize(Now(), true);
}

void FlushCookieStore() {
  Store& store = TheStore();
  std::string file, text;
  {
    std::lock_guard<std::mutex> guard(store.lock);
    const guint timer = store.pendingWrite;
    if (!TakePendingLocked(store, file, text)) return;
    g_source_remove(timer);
  }
  WriteJar(file, text);
}

}  // namespace Orv::Adapter
