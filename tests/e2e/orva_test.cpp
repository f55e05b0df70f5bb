// The "orva" scheme through the real program: the example application from its stores, every
// route and status, bad input, media that plays and seeks, and pages of other origins kept out.
// Pages report with console.log('<MARKER> ' + JSON), which the program writes to its engine log.
#include <libsoup/soup.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "harness.h"
#include "page_scripts.h"
#include "store_builder.h"
#include "store_page_test.h"
#include "support/process_tree.h"
#include "support/store_spellings.h"
#include "support/temp_folder.h"
#include "wav_bytes.h"

namespace {

using e2e::Display;
using e2e::Program;
using nlohmann::json;
using schemetest::Head;

// Key that the data store is written with in the bad-input test. The page never sets it, so a read
// from that store is expected to give 404.
constexpr char kDataKey[] = "e2e-data-key";

// Builds a store page. Its first script logs LOADED with the address as soon as the page runs. The
// test script then runs in an async function after kGetScript, and any rejection is logged as
// FAILED rather than lost.
std::string Page(const std::string& script) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
         "<script>console.log('LOADED ' + location.href);</script><script>" +
         std::string(schemetest::kGetScript) + "(async () => {\n" + script +
         "\n})().catch((e) => console.log('FAILED ' + e));</script></body></html>";
}

class OrvaTest : public StorePageTest {
 protected:
  // A store made row by row (no index, as a store made by another tool may be).
  void Build(const std::string& store, const Files& files, const std::string& key) {
    // Each file is cut into store rows in the order given, and all rows go into one store written
    // with the given key. The parent folder is made first so that nested stores such as
    // packages/apps can be written.
    std::vector<fixture::StoreRow> rows;
    for (const auto& [path, bytes] : files) {
      for (auto& row : fixture::ChunkFile(path, bytes)) rows.push_back(std::move(row));
    }
    std::filesystem::create_directories(std::filesystem::path(folder_.File(store)).parent_path());
    fixture::WriteStore(folder_.File(store), key, rows);
  }

  // Sets the start page, writes the settings and starts the program at once. Every store a test
  // needs must therefore be written before this call.
  void StartAt(const std::string& url) {
    folder_.WriteSettings({{"HomeUrl", {{"URL", url}}},
                           {"ShellConfig",
                            {{"PackageKey", kKey},
                             {"WindowMaximize", "0"},
                             {"AutoUpgrade", "1"},
                             {"FullScreen", "1"},
                             {"NoBorder", "1"}}}});
    program_ = std::make_unique<Program>(folder_, display_);
  }

  // Every path under the program folder but its own logs and web cache, and the folder's parent.
  std::set<std::string> Listing() const {
    std::set<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
      const std::string path = entry.path().string();
      // rfind with position 0 is a prefix test, so anything under logs or temp is left out.
      if (path.rfind(folder_.File("logs"), 0) != 0 && path.rfind(folder_.File("temp"), 0) != 0) {
        paths.insert(path);
      }
    }
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(folder_.path()).parent_path())) {
      // Store files beside the program folder are listed too, so a store created outside the
      // folder would also change the listing.
      if (entry.path().extension() == ".wpk") paths.insert(entry.path().string());
    }
    return paths;
  }
};

// Runs the program with the shell.ini shipped in ORV_PROGRAM_DIR. It then checks what the example
// pages report: image size, sound length, plugin answers and the window title.
TEST_F(OrvaTest, TheExampleApplicationRunsFromItsStores) {
  std::ifstream shipped(std::string(ORV_PROGRAM_DIR) + "/shell.ini");
  folder_.Write("shell.ini", std::string(std::istreambuf_iterator<char>(shipped), {}));
  program_ = std::make_unique<Program>(folder_, display_);
  const auto window = program_->WaitForMainWindow(display_);
  ASSERT_TRUE(window);
  EXPECT_EQ(folder_.WaitForPageReport("EXAMPLE logo "), "48x48");
  EXPECT_EQ(folder_.WaitForPageReport("EXAMPLE chime "), "1.50 s");
  // The page's plugins answer through the bridge, and the data store opens with the key it set.
  EXPECT_TRUE(folder_.WaitForEngineLog("EXAMPLE echo hello from the page"));
  EXPECT_TRUE(folder_.WaitForEngineLog("EXAMPLE pushed tick 1, tick 2, tick 3"));
  EXPECT_TRUE(
      folder_.WaitForEngineLog("EXAMPLE note Welcome: this note comes from data/paper.npk, opened "
                               "with the key the page set."));
  EXPECT_TRUE(
      e2e::Eventually([&] { return e2e::TitleOf(display_, *window) == "Marovane example"; }));
}

TEST_F(OrvaTest, EveryRouteAndStatus) {
  // 2 * 1048576 + 10 = 2097162 bytes, so the ranges below fall inside the data, at its end and
  // past it. The page fetches every route once and logs all the answers in one ROUTES report.
  const std::string data = fixture::PatternBytes(2 * 1048576 + 10, 7);
  folder_.Write("local.txt", "0123456789");
  const std::string local = folder_.File("local.txt");
  Pack("packages/e2e.wpk", {{"index.html", Page("const local = '" + local + R"(';
    console.log('ROUTES ' + JSON.stringify({
      about: await get('orva://copyright'),
      aboutSlash: await get('orva://copyright/'),
      page: await get('orva://package/e2e.wpk/index.html'),
      whole: await get('orva://package/e2e.wpk/data.bin'),
      range: await get('orva://package/e2e.wpk/data.bin', 'bytes=1048570-1048581'),
      open: await get('orva://package/e2e.wpk/data.bin', 'bytes=2097150-'),
      suffix: await get('orva://package/e2e.wpk/data.bin', 'bytes=-4'),
      beyond: await get('orva://package/e2e.wpk/data.bin', 'bytes=3000000-'),
      defaultStore: await get('orva://package/hello.txt'),
      subStore: await get('orva://package/apps/sub.wpk/js/a.min.js'),
      dataStore: await get('orva://package/e2e.wpk/notes/paper.txt', 'bytes=5-9'),
      missing: await get('orva://package/e2e.wpk/none.txt'),
      missingRange: await get('orva://package/e2e.wpk/none.txt', 'bytes=0-'),
      noStore: await get('orva://package/nothing.wpk/index.html'),
      local: await get('orva://local?file=' + encodeURIComponent(local) + '&v=1', 'bytes=2-4'),
      marked: await get('orva://package/e2e.wpk/<file>' + local),
    }));)")},
                            {"data.bin", data}});
  Build("packages/test.wpk", {{"hello.txt", "hello from test.wpk"}}, kKey);
  Pack("packages/apps/sub.wpk", {{"js/a.min.js", "var a = 1;"}});
  // A data store without a key: what a page reads before it set one.
  Build("data/paper.npk", {{"notes\\paper.txt", "from the data store"}}, "");
  StartAt("orva://package/e2e.wpk/index.html");
  // Report reads back the JSON the page logged after the ROUTES marker.
  const json r = Report("ROUTES");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["about"]["status"], 200);
  EXPECT_NE(r["about"]["text"].get<std::string>().find("About Version"), std::string::npos);
  EXPECT_EQ(r["about"]["type"].get<std::string>().rfind("text/html", 0), 0u);
  EXPECT_EQ(r["aboutSlash"]["status"], 200);
  // The address with a trailing slash is answered with 200 but an empty body.
  EXPECT_EQ(r["aboutSlash"]["size"], 0);
  EXPECT_EQ(r["page"]["type"], "text/html");
  EXPECT_EQ(r["whole"]["status"], 200);
  EXPECT_EQ(r["whole"]["size"], data.size());
  EXPECT_EQ(r["whole"]["length"], std::to_string(data.size()));
  // The range 1048570-1048581 is inclusive, so 12 bytes come back with 206 and a Content-Range
  // giving the full 2097162.
  EXPECT_EQ(r["range"]["status"], 206);
  EXPECT_EQ(r["range"]["range"], "bytes 1048570-1048581/2097162");
  EXPECT_EQ(Head(r["range"]), data.substr(1048570, 12));
  // bytes=2097150- runs to the last byte, 2097161: 12 bytes.
  EXPECT_EQ(r["open"]["status"], 206);
  EXPECT_EQ(r["open"]["size"], 12);
  EXPECT_EQ(Head(r["open"]), data.substr(2097150));
  EXPECT_EQ(r["suffix"]["status"], 206);
  EXPECT_EQ(Head(r["suffix"]), data.substr(data.size() - 4));
  // A start of 3000000 lies past the end and gives 416 with only the total size.
  EXPECT_EQ(r["beyond"]["status"], 416);
  EXPECT_EQ(r["beyond"]["range"], "bytes */2097162");
  EXPECT_EQ(r["defaultStore"]["status"], 200);
  EXPECT_EQ(r["defaultStore"]["text"], "hello from test.wpk");
  EXPECT_EQ(r["subStore"]["status"], 200);
  EXPECT_EQ(r["subStore"]["text"], "var a = 1;");
  // bytes=5-9 of "from the data store" is "the d", found through e2e.wpk's path in the data store.
  EXPECT_EQ(r["dataStore"]["status"], 206);
  EXPECT_EQ(r["dataStore"]["text"], "the d");
  EXPECT_EQ(r["missing"]["status"], 404);
  EXPECT_EQ(r["missing"]["length"], "0");
  EXPECT_EQ(r["missingRange"]["status"], 404);
  EXPECT_EQ(r["noStore"]["status"], 404);
  // bytes=2-4 of the local "0123456789" is "234". The marked path returns the whole local file
  // with 200.
  EXPECT_EQ(r["local"]["status"], 206);
  EXPECT_EQ(r["local"]["text"], "234");
  EXPECT_EQ(r["marked"]["status"], 200);
  EXPECT_EQ(r["marked"]["text"], "0123456789");
  // Asking for a store that does not exist must not create its file.
  EXPECT_FALSE(std::filesystem::exists(folder_.File("packages/nothing.wpk")));
}

// Every odd request is made from one page, and all answers come back in one BAD report. The
// listing taken before the start must be unchanged afterwards.
TEST_F(OrvaTest, BadInputIsAnsweredCleanlyAndCreatesNothing) {
  folder_.Write("empty.txt", "");
  std::filesystem::create_directories(folder_.File("a folder"));
  Pack("packages/e2e.wpk", {{"index.html", Page("const folder = '" + folder_.File("a folder") +
                                                "', empty = '" + folder_.File("empty.txt") + R"(';
    const answers = {};
    const urls = {
      dots: 'orva://package/e2e.wpk/../../etc/passwd',
      encodedDots: 'orva://package/e2e.wpk/%2e%2e%2f%2e%2e%2fetc%2fpasswd',
      encodedStore: 'orva://package/..%2f..%2fx.wpk/index.html',
      backslashStore: 'orva://package/..%5c..%5cx.wpk/index.html',
      nul: 'orva://package/e2e.wpk/index.html%00.png',
      overlong: 'orva://package/e2e.wpk/' + 'a'.repeat(20000),
      overlongStore: 'orva://package/' + 'b'.repeat(5000) + '.wpk/index.html',
      localDots: 'orva://local?file=%2Fetc%2F..%2Fetc%2Fhostname',
      localFolder: 'orva://local?file=' + encodeURIComponent(folder),
      localDevice: 'orva://local?file=/dev/zero',
      localMissing: 'orva://local?file=/no/such/file.txt',
      wrongDataKey: 'orva://package/e2e.wpk/paper.txt',
    };
    for (const [name, url] of Object.entries(urls)) answers[name] = await get(url);
    answers.rangeOnEmpty = await get('orva://local?file=' + encodeURIComponent(empty), 'bytes=0-');
    answers.rangeOnMissing = await get('orva://local?file=/no/such/file.txt', 'bytes=0-10');
    answers.rangeOnDevice = await get('orva://local?file=/dev/zero', 'bytes=0-100');
    answers.malformed = await get('orva://package/e2e.wpk/index.html', 'bytes=9-2');
    answers.multiple = await get('orva://package/e2e.wpk/index.html', 'bytes=0-1,4-5');
    answers.otherUnit = await get('orva://package/e2e.wpk/index.html', 'items=0-1');
    answers.afterwards = await get('orva://copyright');
    console.log('BAD ' + JSON.stringify(answers));)")}});
  Build("data/paper.npk", {{"paper.txt", "keyed"}}, kDataKey);  // the page set no key
  const auto before = Listing();
  StartAt("orva://package/e2e.wpk/index.html");
  const json r = Report("BAD");
  ASSERT_TRUE(r.is_object());
  // Every answer must carry a status, and only 200, 404 and 416 are accepted.
  for (const auto& [name, answer] : r.items()) {
    ASSERT_TRUE(answer.contains("status")) << name << " " << answer.dump();
    const int status = answer["status"];
    EXPECT_TRUE(status == 200 || status == 404 || status == 416) << name << " " << answer.dump();
  }
  // Paths that leave the store, names that are too long and a data store read without its key all
  // end in 404.
  for (const char* name : {"dots", "encodedDots", "encodedStore", "backslashStore", "overlong",
                           "overlongStore", "wrongDataKey"}) {
    EXPECT_EQ(r[name]["status"], 404) << name;
  }
  EXPECT_EQ(r["nul"]["status"], 200);  // cut at the NUL: index.html itself
  EXPECT_EQ(r["nul"]["text"].get<std::string>().rfind("<!doctype html>", 0), 0u);
  // Local sources that are no readable plain file are answered with 200 and an empty body.
  for (const char* name : {"localDots", "localFolder", "localDevice", "localMissing"}) {
    EXPECT_EQ(r[name]["status"], 200) << name;
    EXPECT_EQ(r[name]["size"], 0) << name;
  }
  // A range on a local source with no readable bytes gives 416 with a total of 0.
  for (const char* name : {"rangeOnEmpty", "rangeOnMissing", "rangeOnDevice"}) {
    EXPECT_EQ(r[name]["status"], 416) << name;
    EXPECT_EQ(r[name]["range"], "bytes */0") << name;
  }
  // A descending range, several ranges or another unit are ignored, and the whole page comes back
  // with 200.
  for (const char* name : {"malformed", "multiple", "otherUnit"}) {
    EXPECT_EQ(r[name]["status"], 200) << name;
    EXPECT_EQ(r[name]["text"].get<std::string>().rfind("<!doctype html>", 0), 0u) << name;
  }
  EXPECT_EQ(r["afterwards"]["status"], 200);
  EXPECT_EQ(Listing(), before);
}

// There are 150 spellings of app.wpk. Each must read the same file, and afterwards the program
// must hold only one descriptor on the store.
TEST_F(OrvaTest, OneStoreIsOpenedOnceWhateverItsSpelling) {
  const std::string text = "the one file of the one store";
  const json spellings = storetest::StoreSpellings("app.wpk", 150);
  const std::string script =
      "const text = " + json(text).dump() + ", spellings = " + spellings.dump() + R"(;
    const wrong = [];
    for (const spelling of spellings) {
      const answer = await get('orva://package/' + spelling + '/data.txt');
      if (answer.status !== 200 || answer.text !== text) wrong.push([spelling, answer]);
    }
    console.log('SPELLINGS ' + JSON.stringify({read: spellings.length, wrong}));)";
  Pack("packages/app.wpk", {{"index.html", Page(script)}, {"data.txt", text}});
  StartAt("orva://package/app.wpk/index.html");
  const json r = Report("SPELLINGS");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["read"], 150);
  EXPECT_EQ(r["wrong"], json::array());
  EXPECT_EQ(storetest::DescriptorsOn(program_->pid(), folder_.File("packages/app.wpk")), 1);
}

// Each source played and sought through the program, reported as MEDIA.
constexpr char kPlayEachSource[] = R"(
  console.log('MEDIA ' + JSON.stringify({
    store: await play('media/tone.wav'),
    indexless: await play('orva://package/plain.wpk/tone.wav'),
    local: await play('orva://local?file=' + encodeURIComponent(LOCAL)),
  }));
)";

TEST_F(OrvaTest, MediaFromStoresAndLocalFilesPlaysAndSeeks) {
  const std::string wav = schemetest::WavBytes(20);  // two store chunks
  folder_.Write("tone.wav", wav);
  std::string script =
      std::string(schemetest::kMediaWaitsScript) + schemetest::kPlayAndSeekScript + kPlayEachSource;
  // The first LOCAL in the joined script is replaced with the quoted path of the local copy.
  script.replace(script.find("LOCAL"), 5, "'" + folder_.File("tone.wav") + "'");
  Pack("packages/e2e.wpk", {{"index.html", Page(script)}, {"media/tone.wav", wav}});
  // Written row by row with no index: the indexless source.
  Build("packages/plain.wpk", {{"tone.wav", wav}}, kKey);
  StartAt("orva://package/e2e.wpk/index.html");
  const json r = Report("MEDIA");
  ASSERT_TRUE(r.is_object());
  // Each source must have played at least 0.2 s, reached 15.1 s or more after its seek, and report
  // a duration within 0.1 of 20 s.
  for (const char* source : {"store", "indexless", "local"}) {
    EXPECT_GE(r[source]["played"].get<double>(), 0.2) << source;
    EXPECT_GE(r[source]["position"].get<double>(), 15.1) << source;
    EXPECT_NEAR(r[source]["duration"].get<double>(), 20.0, 0.1) << source;
    // Played from its own URL: nothing redirected it elsewhere.
    EXPECT_EQ(r[source]["src"].get<std::string>().rfind("orva:", 0), 0u) << source;
  }
}

// A red 4 s VP8 video made with GStreamer's test source; empty when it cannot be made.
std::string RedVideo(const Display& display, const std::string& file) {
  // 120 frames at 30 per second make the 4 s video at 64 by 48. The file is read back either way,
  // but its bytes are returned only on a zero exit code.
  const e2e::ToolResult made = display.Run(
      {"/usr/bin/gst-launch-1.0", "-q", "videotestsrc", "num-buffers=120", "pattern=solid-color",
       "foreground-color=0xffff0000", "!", "video/x-raw,width=64,height=48,framerate=30/1", "!",
       "vp8enc", "!", "webmmux", "!", "filesink", "location=" + file});
  std::ifstream in(file, std::ios::binary);
  return made.exitCode == 0 ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

// Plays the video, draws a frame and reads a pixel back, seeks near the end and plays on (with
// kMediaWaitsScript before it).
constexpr char kDrawAndSeek[] = R"(
  const v = document.createElement('video');
  v.muted = true;
  v.src = 'media/red.webm';
  document.body.appendChild(v);
  const wait = (name) => mediaEvent(v, name);
  await wait('loadeddata');
  await v.play();
  await until(() => v.currentTime >= 0.2);
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 48;
  const draw = canvas.getContext('2d');
  draw.drawImage(v, 0, 0, 64, 48);
  let pixel;
  try { pixel = Array.from(draw.getImageData(32, 24, 1, 1).data); } catch (e) { pixel = String(e); }
  const seeked = wait('seeked');
  v.currentTime = 3;
  await seeked;
  const landed = v.currentTime;
  await until(() => v.currentTime >= 3.3 || v.ended);
  console.log('VIDEO ' + JSON.stringify({pixel, landed, after: v.currentTime, src: v.currentSrc}));
)";

// Every TCP socket the program's processes hold that is listening.
std::vector<std::string> ListeningSockets(pid_t program) {
  std::set<std::string> listening;
  // In the kernel's TCP tables the fourth column is the state, where 0A means LISTEN, and the
  // tenth is the socket inode.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string column[10];
      for (auto& field : column) fields >> field;
      if (column[3] == "0A") listening.insert("socket:[" + column[9] + "]");
    }
  }
  std::vector<std::string> held;
  // Each descriptor of the program and its child processes is read as a link, and a socket:[inode]
  // target that is listening is kept with its path. The error_code overloads stop a process that
  // exits mid-scan from throwing.
  for (pid_t pid : proc_tree::ProcessTree(program)) {
    std::error_code error;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
      const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
      if (listening.count(target) != 0) held.push_back(fd.path().string() + " " + target);
    }
  }
  return held;
}

// A store video plays from its own URL: its frames can be drawn and read, a seek lands and it
// plays on; and none of the program's processes listens on a TCP port meanwhile.
TEST_F(OrvaTest, StoreVideoFramesAreDrawableAndNothingListens) {
  // The video is made on the test's display with GStreamer; without it the test stops.
  const std::string video = RedVideo(display_, folder_.File("red.webm"));
  ASSERT_FALSE(video.empty()) << "gst-launch-1.0 made no video";
  Pack("packages/e2e.wpk",
       {{"index.html", Page(std::string(schemetest::kMediaWaitsScript) + kDrawAndSeek)},
        {"media/red.webm", video}});
  StartAt("orva://package/e2e.wpk/index.html");
  const json r = Report("VIDEO");
  ASSERT_TRUE(r.is_object());
  ASSERT_TRUE(r["pixel"].is_array()) << r["pixel"];  // a tainted canvas throws instead
  // The sampled centre pixel must be strongly red: red above 200, green and blue below 60.
  EXPECT_GT(r["pixel"][0].get<int>(), 200) << r["pixel"];
  EXPECT_LT(r["pixel"][1].get<int>(), 60) << r["pixel"];
  EXPECT_LT(r["pixel"][2].get<int>(), 60) << r["pixel"];
  // The seek to 3 s must land within 0.1 s, and playback must then go on past 3.3 s.
  EXPECT_NEAR(r["landed"].get<double>(), 3.0, 0.1);
  EXPECT_GE(r["after"].get<double>(), 3.3);
  EXPECT_EQ(r["src"], "orva://package/e2e.wpk/media/red.webm");
  // No descriptor of any of the program's processes may be a listening TCP socket.
  EXPECT_EQ(ListeningSockets(program_->pid()), std::vector<std::string>());
}

// A page over loopback HTTP, served from a thread of the test.
class LoopbackPage {
 public:
  // The new context is thread-default while the server is set up, so its sources bind to it. Port
  // 0 lets the system choose a free port, and url_ stays empty if listening fails. Only after that
  // does the thread run a loop on the context.
  explicit LoopbackPage(std::string html) : html_(std::move(html)) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, "/", Serve, this, nullptr);
    if (soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) {
      GSList* uris = soup_server_get_uris(server_);
      char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
      url_ = text;
      g_free(text);
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    g_main_context_pop_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  // The quit is run on the server thread through its own context. Joining before the server and
  // loop are released keeps Serve from running on freed objects.
  ~LoopbackPage() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    soup_server_disconnect(server_);
    g_object_unref(server_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // Not copyable, because the thread and the handler both hold this.
  LoopbackPage(const LoopbackPage&) = delete;
  LoopbackPage& operator=(const LoopbackPage&) = delete;

  const std::string& url() const { return url_; }

 private:
  // Answers every path with 200 and the page, copied into the message.
  static void Serve(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                    gpointer self) {
    const std::string& html = static_cast<LoopbackPage*>(self)->html_;
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, html.data(),
                                     html.size());
  }

  std::string html_;
  std::string url_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  SoupServer* server_ = nullptr;
  std::thread thread_;
};

// A loopback HTTP page embeds the store page, shows a store image and fetches every route, and all
// of it must fail. No hooked media setter may appear, and REACHED must never reach the engine log,
// which shows the store page never ran.
TEST_F(OrvaTest, PagesOfOtherOriginsCannotReachOrva) {
  Pack("packages/e2e.wpk", {{"index.html", Page("console.log('REACHED ' + location.href);")},
                            {"logo.png", fixture::PatternBytes(100, 3)}});
  folder_.Write("secret.txt", "secret");
  const LoopbackPage page(
      "<!doctype html><html><body>"
      "<iframe id='f' src='orva://package/e2e.wpk/index.html'></iframe>"
      "<img id='i' src='orva://package/e2e.wpk/logo.png'>"
      "<script>" +
      std::string(schemetest::kGetScript) + R"(
    (async () => {
      const img = document.getElementById('i');
      const imgLoaded = await new Promise((done) => {
        if (img.complete) return done(img.naturalWidth > 0);
        img.onload = () => done(true); img.onerror = () => done(false);
      });
      let frame;
      try { frame = document.getElementById('f').contentDocument.body.innerText; }
      catch (e) { frame = 'inaccessible'; }
      const media = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src').set;
      console.log('ORIGIN ' + JSON.stringify({
        imgLoaded, frame,
        fetchStore: await get('orva://package/e2e.wpk/index.html'),
        fetchLocal: await get('orva://local?file=)" +
      folder_.File("secret.txt") + R"('),
        fetchAbout: await get('orva://copyright'),
        mediaHooked: !String(media).includes('[native code]'),
      }));
    })();</script></body></html>)");
  // An empty URL means the server could not listen.
  ASSERT_FALSE(page.url().empty());
  StartAt(page.url());
  const json r = Report("ORIGIN");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["imgLoaded"], false);
  EXPECT_NE(r["frame"], "");
  for (const char* name : {"fetchStore", "fetchLocal", "fetchAbout"}) {
    EXPECT_TRUE(r[name].contains("error")) << name << " " << r[name].dump();
  }
  EXPECT_EQ(r["mediaHooked"], false);  // nothing of the program's is put into other pages
  EXPECT_EQ(folder_.EngineLog().find("REACHED "), std::string::npos);
}

// The start page's store is opened while the engine starts. Whatever that store is, the first
// request is answered as it always was: from the store when it can be read, otherwise from the
// data store (here a plain one holding the same name), with one logged error for the store.
enum class StartStore { kGood, kMissing, kOtherKey, kNotAStore };

class StartStoreTest : public OrvaTest, public testing::WithParamInterface<StartStore> {};

TEST_P(StartStoreTest, TheFirstRequestIsAnsweredAsBefore) {
  const char* const report = "console.log('START ' + JSON.stringify({from: FROM}));";
  // Each page logs its source, which is put in place of FROM.
  const auto page = [&](const std::string& from) {
    std::string script = report;
    script.replace(script.find("FROM"), 4, "'" + from + "'");
    return Page(script);
  };
  // kMissing writes no start store. kOtherKey packs it under another key. kNotAStore writes 8192
  // bytes that are not a store.
  switch (GetParam()) {
    case StartStore::kGood:
      Pack("packages/start.wpk", {{"index.html", page("start store")}});
      break;
    case StartStore::kMissing:
      break;
    case StartStore::kOtherKey:
      Pack("packages/start.wpk", {{"index.html", page("start store")}}, "Some-Other-Key-1");
      break;
    case StartStore::kNotAStore:
      folder_.Write("packages/start.wpk", std::string(8192, 'x'));
      break;
  }
  // The data store holds an index.html with the same name, which reports "data store".
  Build("data/paper.npk", {{"index.html", page("data store")}}, "");
  StartAt("orva://package/start.wpk/index.html");
  const json r = Report("START");
  ASSERT_TRUE(r.is_object());
  const bool good = GetParam() == StartStore::kGood;
  EXPECT_EQ(r["from"], good ? "start store" : "data store");
  const std::string error = "【FileManager::GetFileSize】key error, fileName: index.html";
  const std::string log = folder_.ProgramLog();
  size_t errors = 0;
  // Counts each appearance of the store error, searching again from one past the last hit.
  for (size_t at = log.find(error); at != std::string::npos; at = log.find(error, at + 1)) {
    ++errors;
  }
  // A good store must log no error; every other case must log exactly one.
  EXPECT_EQ(errors, good ? 0u : 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(Stores, StartStoreTest,
                         testing::Values(StartStore::kGood, StartStore::kMissing,
                                         StartStore::kOtherKey, StartStore::kNotAStore));

}  // namespace
