// SQLCipher (linked statically, its symbols kept out of the dynamic symbol table) and the
// system SQLite that WebKitGTK loads live in one process without binding to each other: a web
// view stores localStorage, IndexedDB and its favicon database while keyed stores are read.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <sqlite3.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_manager_fixture.h"
#include "store_builder.h"
#include "support/gtk_display.h"

namespace {

using namespace packagetest;

using OpenFunction = int (*)(const char*, sqlite3**);
using ExecFunction = int (*)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*,
                             char**);
using CloseFunction = int (*)(sqlite3*);
using VersionFunction = const char* (*)();

template <typename Function>
Function SystemSqlite(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

constexpr char kPage[] = R"(<html><head>
<link rel="icon" href="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==">
</head><body><script>
localStorage.setItem('k', 'stored');
const open = indexedDB.open('db', 1);
open.onupgradeneeded = () => open.result.createObjectStore('s');
open.onsuccess = () => {
  const tx = open.result.transaction('s', 'readwrite');
  tx.objectStore('s').put('v', 'key');
  tx.oncomplete = () => { document.title = 'done:' + localStorage.getItem('k'); };
};
open.onerror = () => { document.title = 'failed'; };
</script></body></html>)";

struct Reads {
  FileManagerTest* test;
  std::string store;
  std::string expected;
  int whole = 0;
  int broken = 0;
};

class SqliteCoexistenceTest : public FileManagerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenGtkDisplay()) << "no display";
    FileManagerTest::SetUp();
  }

  // Runs the main loop until `done` holds or 60 s have passed (a hung engine, not a speed limit).
  template <typename Done>
  void RunUntil(Done done) {
    const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
  }

  ReadResult ReadFor(const std::string& store, const char* name) { return Read(store, name, 0); }
  friend gboolean ReadOnce(gpointer data);
};

gboolean ReadOnce(gpointer data) {
  auto* reads = static_cast<Reads*>(data);
  const ReadResult result =
      static_cast<SqliteCoexistenceTest*>(reads->test)->ReadFor(reads->store, "w/page.bin");
  (result.bytes == reads->expected ? reads->whole : reads->broken)++;
  return G_SOURCE_CONTINUE;
}

TEST_F(SqliteCoexistenceTest, KeyedStoresAndTheWebViewsSqliteWorkInOneProcess) {
  // The SQLite the engine brought is the one the process exports; ours is not visible.
  ASSERT_NE(dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "sqlite3_key"), nullptr);
  const auto systemVersion = SystemSqlite<VersionFunction>("sqlite3_libversion");
  ASSERT_NE(systemVersion, nullptr);
  EXPECT_STRNE(systemVersion(), sqlite3_libversion());

  const std::string expected = fixture::PatternBytes(2 * 1048576 + 17, 21);
  Reads reads{this, Store("web.wpk", fixture::ChunkFile("w\\page.bin", expected)), expected};
  // Low priority: reads run whenever the engine's own sources leave the loop idle.
  const guint timer = g_timeout_add_full(G_PRIORITY_LOW, 20, ReadOnce, &reads, nullptr);

  const std::string data = folder_.File("web-data");
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", data.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_set_favicon_database_directory(context, (data + "/icons").c_str());
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_ref_sink(view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "https://store.test/");

  const auto title = [&] {
    const char* text = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
    return std::string(text != nullptr ? text : "");
  };
  RunUntil([&] { return title() == "done:stored" || title() == "failed"; });
  EXPECT_EQ(title(), "done:stored");
  RunUntil([&] { return reads.whole + reads.broken >= 3; });  // reads beside the live view
  // The favicon database is kept by the engine's SQLite inside this process.
  const std::string icons = data + "/icons/WebpageIcons.db";
  RunUntil([&] { return std::filesystem::exists(icons); });
  ASSERT_TRUE(std::filesystem::exists(icons));

  // The system SQLite, called in this process, reads what the engine wrote, next to keyed reads.
  sqlite3* engineDb = nullptr;
  ASSERT_EQ(SystemSqlite<OpenFunction>("sqlite3_open")(icons.c_str(), &engineDb), SQLITE_OK);
  int tables = 0;
  EXPECT_EQ(SystemSqlite<ExecFunction>("sqlite3_exec")(
                engineDb, "select count(*) from sqlite_master where type = 'table'",
                [](void* out, int, char** values, char**) {
                  *static_cast<int*>(out) = atoi(values[0]);
                  return 0;
                },
                &tables, nullptr),
            SQLITE_OK);
  EXPECT_GT(tables, 0);
  SystemSqlite<CloseFunction>("sqlite3_close")(engineDb);
  ReadOnce(&reads);
  ReadOnce(&reads);

  g_source_remove(timer);
  g_object_unref(view);
  g_object_unref(context);
  g_object_unref(manager);
  EXPECT_GE(reads.whole, 5);
  EXPECT_EQ(reads.broken, 0);
}

}  // namespace
