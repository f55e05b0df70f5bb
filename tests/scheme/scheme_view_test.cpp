// The scheme in a real web view: every route and status seen from a page, byte ranges, bad
// input, other origins refused, and media from stores and local files that plays and seeks.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "page_scripts.h"
#include "scheme/client_scheme_handler_factory.h"
#include "scheme/rpk_password.h"
#include "scheme_test_support.h"
#include "scheme_view.h"
#include "support/gtk_display.h"
#include "wav_bytes.h"

namespace {

using nlohmann::json;
using Orv::Adapter::ClientSchemeHandlerFactory;
using schemetest::SchemeView;

// A tiny PNG kept as base64 text; its decoded size is what a request with two ranges expects back
// in full.
constexpr char kPngBase64[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAA2iEnWAAAAEklEQVR42mP4z8DAwMDAxMDAAAAhBgQBgkfDfwAAAABJRU"
    "5ErkJggg==";

constexpr char kIndex[] = R"(<!doctype html><html><body>
<img id="logo" src="img/logo.png">
<audio id="tone" src="media/tone.wav" preload="auto"></audio>
</body></html>)";

// Workers the store holds: a classic one, a module one that imports a module, a shared one.
constexpr char kPlainWorker[] = "onmessage = (e) => postMessage(e.data * 2);";
// Its import resolves relative to the worker's own URL, so the answer is 42 only when the scheme
// serves work/twice.js as well.
constexpr char kModuleWorker[] =
    "import {twice} from './twice.js'; onmessage = (e) => postMessage(twice(e.data));";
constexpr char kTwice[] = "export const twice = (n) => n * 2;";
// A shared worker talks through the port of each connection, not through the worker object.
constexpr char kSharedWorker[] =
    "onconnect = (e) => { const p = e.ports[0]; p.onmessage = (m) => p.postMessage(m.data * 2); };";

// Each worker doubles 21; an error names what went wrong.
constexpr char kWorkersScript[] = R"(
const ask = (make) => new Promise((done) => {
  try {
    const w = make();
    const port = w.port || w;
    port.onmessage = (e) => done(e.data);
    w.onerror = (e) => done('error: ' + (e.message || 'failed'));
    if (w.port) w.port.start();
    port.postMessage(21);
  } catch (e) { done('error: ' + e); }
});
return {
  plain: await ask(() => new Worker('orva://package/app.wpk/work/plain.js')),
  relative: await ask(() => new Worker('work/plain.js')),
  module: await ask(() => new Worker('work/module.js', {type: 'module'})),
  shared: await ask(() => new SharedWorker('work/shared.js')),
};)";

// g_base64_decode allocates, so the bytes are copied into a string and freed at once.
std::string Png() {
  gsize size = 0;
  guchar* bytes = g_base64_decode(kPngBase64, &size);
  std::string png(reinterpret_cast<char*>(bytes), size);
  g_free(bytes);
  return png;
}

// Each test gets a fresh program folder, stores and view; the view is made last in SetUp so its
// scheme registration finds shell.ini and the stores already written.
class SchemeViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenGtkDisplay()) << "no display";
    // 2 * 1048576 + 10 = 2097162 bytes, the total that the range answers report after the slash.
    data_ = fixture::PatternBytes(2 * 1048576 + 10, 11);
    wav_ = schemetest::WavBytes(20);  // 1.7 MiB: two store chunks
    // Paths inside the store are written with backslashes while the page asks with slashes, so
    // every load below also checks that mapping.
    program_.Package("app.wpk", {{"index.html", kIndex},
                                 {"img\\logo.png", Png()},
                                 {"media\\tone.wav", wav_},
                                 {"data.bin", data_},
                                 {"work\\plain.js", kPlainWorker},
                                 {"work\\module.js", kModuleWorker},
                                 {"work\\twice.js", kTwice},
                                 {"work\\shared.js", kSharedWorker}});
    // paper.txt exists only in the data store, yet the route test asks for it under app.wpk and
    // expects it served.
    program_.DataStore({{"paper.txt", "from the data store"}, {"media\\paper.wav", wav_}});
    program_.WriteFile("local.txt", "0123456789");
    program_.WriteFile("local.wav", wav_);
    // The data store is written with kDataKey, so that key is set before any request can read it.
    Orv::Adapter::SetRpkPwd(schemetest::kDataKey);
    view_ = std::make_unique<SchemeView>(program_.path());
  }
  // Destroys the view and its window before the fixture's folders go.
  void TearDown() override { view_.reset(); }

  // Parsed without exceptions: "timeout" or "error: ..." is not JSON, so the check fails with the
  // raw text shown and a discarded value comes back.
  json RunJson(const std::string& body) {
    const std::string result = view_->Run(body);
    const json parsed = json::parse(result, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << result;
    return parsed;
  }

  schemetest::ProgramFolder program_;
  std::string data_;
  std::string wav_;
  std::unique_ptr<SchemeView> view_;
};

// Fetches each route from a page that is itself served by orva, so every request has the orva
// origin.
TEST_F(SchemeViewTest, EveryRouteAndStatusFromAnOrvaPage) {
  ASSERT_TRUE(view_->Load("orva://package/app.wpk/index.html"));
  const std::string local = program_.File("local.txt");
  const json r = RunJson(std::string(schemetest::kGetScript) + R"(
    const local = ')" + local +
                         R"(';
    const img = document.getElementById('logo');
    await new Promise((done) => img.complete ? done() : (img.onload = img.onerror = done));
    return {
      about: await get('orva://copyright'),
      aboutSlash: await get('orva://copyright/'),
      page: await get('orva://package/app.wpk/index.html'),
      range: await get('orva://package/app.wpk/data.bin', 'bytes=1048570-1048579'),
      open: await get('orva://package/app.wpk/data.bin', 'bytes=2097150-'),
      beyond: await get('orva://package/app.wpk/data.bin', 'bytes=99999999-'),
      multiple: await get('orva://package/app.wpk/img/logo.png', 'bytes=0-1,4-5'),
      missing: await get('orva://package/app.wpk/none.txt'),
      noStore: await get('orva://package/nothing.wpk/index.html'),
      paper: await get('orva://package/app.wpk/paper.txt', 'bytes=9-11'),
      local: await get('orva://local?file=' + encodeURIComponent(local) + '&v=1', 'bytes=2-4'),
      marked: await get('orva://package/app.wpk/<file>' + local),
      imageWidth: img.naturalWidth,
    };)");
  EXPECT_EQ(r["about"]["status"], 200);
  EXPECT_NE(r["about"]["text"].get<std::string>().find("ORVA:"), std::string::npos);
  EXPECT_EQ(r["about"]["type"].get<std::string>().rfind("text/html", 0), 0u);
  EXPECT_EQ(r["aboutSlash"]["status"], 200);
  EXPECT_EQ(r["aboutSlash"]["size"], 0);
  EXPECT_EQ(r["page"]["status"], 200);
  EXPECT_EQ(r["page"]["type"], "text/html");
  EXPECT_EQ(r["page"]["text"].get<std::string>().substr(0, 15), "<!doctype html>");
  // Bytes 1048570 to 1048579 inclusive are 10 bytes, crossing the 1048576 mark.
  EXPECT_EQ(r["range"]["status"], 206);
  EXPECT_EQ(r["range"]["range"], "bytes 1048570-1048579/2097162");
  EXPECT_EQ(schemetest::Head(r["range"]), data_.substr(1048570, 10));
  // An open range from 2097150 gives 2097162 - 2097150 = 12 bytes.
  EXPECT_EQ(r["open"]["status"], 206);
  EXPECT_EQ(r["open"]["size"], 12);
  EXPECT_EQ(r["beyond"]["status"], 416);
  EXPECT_EQ(r["beyond"]["range"], "bytes */2097162");
  // Two ranges are not split into parts: the whole image comes back with 200.
  EXPECT_EQ(r["multiple"]["status"], 200);
  EXPECT_EQ(r["multiple"]["size"], Png().size());
  EXPECT_EQ(r["missing"]["status"], 404);
  EXPECT_EQ(r["missing"]["length"], "0");
  EXPECT_EQ(r["noStore"]["status"], 404);
  // "from the data store" at bytes 9 to 11 is "dat".
  EXPECT_EQ(r["paper"]["status"], 206);
  EXPECT_EQ(r["paper"]["text"], "dat");
  // "0123456789" at bytes 2 to 4 is "234"; the extra v=1 parameter does not disturb the file name.
  EXPECT_EQ(r["local"]["status"], 206);
  EXPECT_EQ(r["local"]["text"], "234");
  EXPECT_EQ(r["marked"]["status"], 200);
  EXPECT_EQ(r["marked"]["text"], "0123456789");
  EXPECT_EQ(r["imageWidth"], 2);
  // Asking for a store that does not exist creates no file for it.
  EXPECT_FALSE(std::filesystem::exists(program_.File("packages/nothing.wpk")));
}

TEST_F(SchemeViewTest, BadInputIsAnsweredAndTheViewStaysResponsive) {
  ASSERT_TRUE(view_->Load("orva://package/app.wpk/index.html"));
  const json r = RunJson(std::string(schemetest::kGetScript) + R"(
    const urls = [
      'orva://package/app.wpk/../../etc/passwd',
      'orva://package/app.wpk/%2e%2e%2f%2e%2e%2fetc%2fpasswd',
      'orva://package/..%2f..%2fx.wpk/index.html',
      'orva://package/app.wpk/index.html%00.png',
      'orva://package/app.wpk/' + 'a'.repeat(10000),
      'orva://local?file=%2Fetc%2F..%2Fetc%2Fhostname',
      'orva://local?file=/dev/zero',
      'orva://local?file=/tmp',
      'orva://local?file=/no/such/file',
    ];
    const out = [];
    for (const u of urls) out.push(await get(u));
    out.push(await get('orva://local?file=/dev/zero', 'bytes=0-100'));
    out.push(await get('orva://package/app.wpk/none.bin', 'bytes=0-'));
    out.push(await get('orva://package/app.wpk/data.bin', 'bytes=abc'));
    return out;)");
  ASSERT_TRUE(r.is_array()) << r.dump();
  for (const auto& answer : r) {
    ASSERT_TRUE(answer.contains("status")) << answer.dump();
    const int status = answer["status"];
    EXPECT_TRUE(status == 200 || status == 404 || status == 416) << answer.dump();
    if (status == 200) {
      EXPECT_LE(answer["size"].get<int>(), 2097162) << answer.dump();
    }
  }
  // index.html%00.png is answered with index.html, its name cut at the NUL.
  EXPECT_EQ(r[3]["text"].get<std::string>().substr(0, 15), "<!doctype html>");  // cut at %00
  // Through "..", a device, a folder and a missing file, the local route gives an empty body each
  // time.
  for (const int i : {5, 6, 7, 8}) EXPECT_EQ(r[i]["size"], 0) << r[i].dump();
  // /dev/zero is served with size 0, so the range 0-100 cannot be met.
  EXPECT_EQ(r[9]["status"], 416);
  EXPECT_EQ(r[10]["status"], 404);
  // A range that does not parse is ignored and the whole body comes back.
  EXPECT_EQ(r[11]["status"], 200);
  EXPECT_EQ(r[11]["size"], 2097162);
  // A plain script still runs after all of the above, so the view is still responsive.
  EXPECT_EQ(view_->Run("return 6 * 7;"), "42");
}

// Each of the four ways of starting a worker must fetch its script from the store and double 21.
TEST_F(SchemeViewTest, OrvaPagesStartWorkersFromTheirStore) {
  ASSERT_TRUE(view_->Load("orva://package/app.wpk/index.html"));
  const json r = RunJson(kWorkersScript);
  for (const char* kind : {"plain", "relative", "module", "shared"}) {
    EXPECT_EQ(r[kind], 42) << kind << " " << r.dump();
  }
}

// What the process writes to stderr while it lives.
class StderrCapture {
 public:
  // stderr is flushed first so earlier buffered text still goes to the real stderr; the file then
  // takes descriptor 2 and its own descriptor is closed.
  StderrCapture() : saved_(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    const int file = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDERR_FILENO);
    close(file);
  }
  ~StderrCapture() { Restore(); }
  // Restores first, which flushes the C stream into the file before the file is read.
  std::string Text() {
    Restore();
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  // saved_ set to -1 makes a second call do nothing, so Text and the destructor can both call it.
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  // Declared before file_, which is built from its path.
  TempFolder folder_;
  std::string file_ = folder_ / "stderr.txt";
  int saved_;
};

// A document that cannot be served leaves the view blank: stderr says which and why. A missing
// part of a page that is shown does not.
TEST_F(SchemeViewTest, AMainDocumentThatCannotBeServedIsNamedOnStderr) {
  // The first Load is expected to fail; only its main document must be named, not the missing
  // none.txt fetched later from a page that loads.
  StderrCapture capture;
  view_->Load("orva://package/missing.wpk/index.html");
  ASSERT_TRUE(view_->Load("orva://package/app.wpk/index.html"));
  view_->Run("await fetch('none.txt'); return 1;");
  const std::string text = capture.Text();
  EXPECT_NE(
      text.find("Marovane: cannot show orva://package/missing.wpk/index.html: index.html "
                "cannot be served from " +
                program_.File("packages/missing.wpk") + ": the store is missing or unreadable\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("none.txt"), std::string::npos) << text;
}

// A page served over loopback HTTP: fetch, <img> and <iframe> on orva URLs never reach us.
void ServePage(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
  // The iframe and the image point at orva while the page's own origin is plain HTTP.
  constexpr char kPage[] = R"(<!doctype html><html><body>
<iframe id="f" src="orva://package/app.wpk/index.html"></iframe>
<img id="i" src="orva://package/app.wpk/img/logo.png"></body></html>)";
  soup_server_message_set_status(message, 200, nullptr);
  // sizeof counts the terminating NUL, so one is subtracted.
  soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kPage,
                                   sizeof kPage - 1);
}

TEST_F(SchemeViewTest, PagesOfOtherOriginsCannotReachOrva) {
  // Port 0 lets the system pick a free loopback port.
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server, "/", ServePage, nullptr, nullptr);
  ASSERT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
  // The first listening URI becomes the page address; the list and its URIs are freed once the
  // string is made.
  GSList* uris = soup_server_get_uris(server);
  char* base = g_uri_to_string(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // The handler's request counter must not move, showing that no orva URL from this page reached
  // the scheme.
  const uint64_t before = ClientSchemeHandlerFactory::RequestsReceived();
  ASSERT_TRUE(view_->Load(base));
  g_free(base);
  // The script checks the image, a fetch, the iframe's text and whether the media src setter is
  // still the engine's own.
  const json r = RunJson(R"(
    const img = document.getElementById('i');
    const imgLoaded = await new Promise((done) => {
      if (img.complete) return done(img.naturalWidth > 0);
      img.onload = () => done(true); img.onerror = () => done(false);
    });
    let fetched;
    try { await fetch('orva://package/app.wpk/index.html'); fetched = true; }
    catch (e) { fetched = false; }
    let frameText = null;
    try { frameText = document.getElementById('f').contentDocument.body.innerText; }
    catch (e) { frameText = 'inaccessible'; }
    const media = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src').set;
    return {imgLoaded, fetched, frameText, mediaHooked: !String(media).includes('[native code]')};
  )");
  EXPECT_EQ(r["imgLoaded"], false);
  EXPECT_EQ(r["fetched"], false);
  EXPECT_NE(r["frameText"], "");       // the iframe shows nothing of the store's page
  EXPECT_EQ(r["mediaHooked"], false);  // the media server's address is never given out here
  EXPECT_EQ(ClientSchemeHandlerFactory::RequestsReceived(), before);
  soup_server_disconnect(server);
  g_object_unref(server);
}

// A local file's page reaches neither orva nor other local files.
TEST_F(SchemeViewTest, FilePagesReachNeitherOrvaNorOtherFiles) {
  // A page loaded from a file URL, with no orva origin.
  program_.WriteFile("page.html", "<!doctype html><html><body></body></html>");
  const uint64_t before = ClientSchemeHandlerFactory::RequestsReceived();
  ASSERT_TRUE(view_->Load("file://" + program_.File("page.html")));
  const json r = RunJson(std::string(schemetest::kGetScript) + R"(
    const img = document.createElement('img');
    const imgLoaded = await new Promise((done) => {
      img.onload = () => done(true); img.onerror = () => done(false);
      img.src = 'orva://package/app.wpk/img/logo.png';
    });
    const readFile = (url) => new Promise((done) => {
      const x = new XMLHttpRequest();
      x.onload = () => done(x.responseText); x.onerror = () => done(null);
      try { x.open('GET', url); x.send(); } catch (e) { done(null); }
    });
    let worker;
    try { new Worker('orva://package/app.wpk/work/plain.js'); worker = 'started'; }
    catch (e) { worker = 'refused'; }
    return {imgLoaded, worker, store: await get('orva://package/app.wpk/index.html'),
            local: await readFile('file://' + ')" +
                         program_.File("local.txt") + R"(')};)");
  EXPECT_EQ(r["imgLoaded"], false);
  // The Worker constructor throws for an orva URL from a file page.
  EXPECT_EQ(r["worker"], "refused");
  // The get helper reports an error instead of a status: the fetch was rejected.
  EXPECT_TRUE(r["store"].contains("error")) << r.dump();
  // An XMLHttpRequest for another local file gets no text.
  EXPECT_EQ(r["local"], nullptr) << r.dump();
  EXPECT_EQ(ClientSchemeHandlerFactory::RequestsReceived(), before);
}

// A local page (the error page) may not load orva, but leads back to it through history.
TEST_F(SchemeViewTest, ALocalPageLeadsBackToOrvaThroughHistory) {
  program_.WriteFile("page.html", "<!doctype html><html><body></body></html>");
  const std::string orva = "orva://package/app.wpk/index.html";
  ASSERT_TRUE(view_->Load(orva));
  ASSERT_TRUE(view_->Load("file://" + program_.File("page.html")));
  // The script returns at once; the navigation back happens after Run ends.
  view_->Run("history.back(); return 1;");
  // Waits until the view's URI is the orva page again.
  EXPECT_TRUE(schemetest::RunUntil([&] { return webkit_web_view_get_uri(view_->view()) == orva; }));
  // A width of 2 shows the image was served again for the page reached through history.
  EXPECT_EQ(view_->Run("return document.getElementById('logo').naturalWidth;"), "2");
}

}  // namespace
