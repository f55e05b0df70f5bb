// Pages of the application on "orva" next to the web platform, through the real program: the
// content types its stores are served with, sound that starts without a gesture, entering the
// application from its server (a redirect or a link), and store media kept from other origins'
// playlists. Pages report with console.log('<MARKER> ' + JSON), which the program writes to its
// engine log.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "harness.h"
#include "keys_dialogs/loopback_http_server.h"
#include "page_scripts.h"
#include "store_page_test.h"
#include "support/temp_folder.h"
#include "wav_bytes.h"

namespace {

using e2e::Display;
using e2e::HttpAnswer;
using e2e::LoopbackHttpServer;
using e2e::Program;
using nlohmann::json;

std::string Page(const std::string& script, const std::string& body = "") {
  return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" + body + "<script>" +
         std::string(schemetest::kGetScript) + "(async () => {\n" + script +
         "\n})().catch((e) => console.log('FAILED ' + e));</script></body></html>";
}

HttpAnswer Redirect(const std::string& to) {
  HttpAnswer redirect;
  redirect.status = "302 Found";
  redirect.headers = {"Location: " + to};
  return redirect;
}

class WebPlatformTest : public StorePageTest {
 protected:
  void StartAt(const std::string& url, const std::vector<std::string>& environment = {}) {
    folder_.WriteSettings({{"HomeUrl", {{"URL", url}}},
                           {"ShellConfig", {{"PackageKey", kKey}, {"WindowMaximize", "0"}}}});
    program_ = std::make_unique<Program>(folder_, display_, std::vector<std::string>{}, "Marovane",
                                         environment);
  }
};

// A WebAssembly module exporting add(a, b).
std::string AddModule() {
  const unsigned char bytes[] = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01,
                                 0x60, 0x02, 0x7f, 0x7f, 0x01, 0x7f, 0x03, 0x02, 0x01, 0x00, 0x07,
                                 0x07, 0x01, 0x03, 0x61, 0x64, 0x64, 0x00, 0x00, 0x0a, 0x09, 0x01,
                                 0x07, 0x00, 0x20, 0x00, 0x20, 0x01, 0x6a, 0x0b};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The machine's MIME database hidden: the store's types still come right, and a module streams.
TEST_F(WebPlatformTest, WebAssemblyStreamsWithTheSystemMimeDatabaseHidden) {
  TempFolder empty("orv-e2e-no-mime");
  Pack("packages/e2e.wpk", {{"index.html", Page(R"(
    let sum;
    try {
      const {instance} = await WebAssembly.instantiateStreaming(fetch('lib/add.wasm'));
      sum = instance.exports.add(2, 3);
    } catch (e) { sum = String(e); }
    const types = {};
    for (const name of ['lib/add.wasm', 'app.min.js', 'style.css', 'icon.svg', 'data.json'])
      types[name] = (await get(name)).type;
    const module = await import('./lib/part.mjs');
    console.log('WASM ' + JSON.stringify({sum, types, module: module.name}));)")},
                            {"lib/add.wasm", AddModule()},
                            {"app.min.js", "var app = 1;"},
                            {"style.css", "body { color: red }"},
                            {"icon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
                            {"data.json", "{}"},
                            {"lib/part.mjs", "export const name = 'part';"}});
  StartAt("orva://package/e2e.wpk/index.html",
          {"XDG_DATA_DIRS=" + empty.path(), "XDG_DATA_HOME=" + empty.path()});
  const json r = Report("WASM");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["sum"], 5);
  EXPECT_EQ(r["types"]["lib/add.wasm"], "application/wasm");
  EXPECT_EQ(r["types"]["app.min.js"], "text/javascript");
  EXPECT_EQ(r["types"]["style.css"], "text/css");
  EXPECT_EQ(r["types"]["icon.svg"], "image/svg+xml");
  EXPECT_EQ(r["types"]["data.json"], "application/json");
  EXPECT_EQ(r["module"], "part");
}

// Plays `source` with its sound on and no gesture; what play() gave and where the audio got to.
constexpr char kPlayAloud[] = R"(
const playAloud = async (audio) => {
  let result = 'played';
  try { await audio.play(); } catch (e) { result = e.name; }
  const start = performance.now();
  while (audio.currentTime < 0.2 && result === 'played' && performance.now() - start < 30000)
    await new Promise((r) => setTimeout(r, 20));
  audio.pause();
  return {result, muted: audio.muted, volume: audio.volume, time: audio.currentTime};
};
)";

// Store audio with sound starts on its own, in the main window and in a pop-up it opens.
TEST_F(WebPlatformTest, UnmutedStoreAudioPlaysWithoutAGesture) {
  const std::string wav = schemetest::WavBytes(3);
  Pack("packages/e2e.wpk", {{"index.html", Page(std::string(kPlayAloud) + R"(
    const element = document.getElementById('a');
    const autoplayed = await new Promise((done) => {
      if (!element.paused) return done(true);
      element.addEventListener('playing', () => done(true), {once: true});
      element.addEventListener('error', () => done(false), {once: true});
    });
    element.pause();
    const script = await playAloud(new Audio('tone.wav'));
    console.log('ALOUD ' + JSON.stringify({autoplayed, script}));
    window.open('popup.html', '_blank', 'width=300,height=200');)",
                                                "<audio id='a' autoplay src='tone.wav'></audio>")},
                            {"popup.html", Page(std::string(kPlayAloud) + R"(
    console.log('POPUP ' + JSON.stringify(await playAloud(new Audio('tone.wav'))));)")},
                            {"tone.wav", wav}});
  StartAt("orva://package/e2e.wpk/index.html");
  const json r = Report("ALOUD");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["autoplayed"], true);
  EXPECT_EQ(r["script"]["result"], "played");
  EXPECT_EQ(r["script"]["muted"], false);
  EXPECT_EQ(r["script"]["volume"], 1);
  EXPECT_GE(r["script"]["time"].get<double>(), 0.2);
  const json popup = Report("POPUP");
  ASSERT_TRUE(popup.is_object());
  EXPECT_EQ(popup["result"], "played");
  EXPECT_GE(popup["time"].get<double>(), 0.2);
}

// A 302 answer of the application's server (the last step of a sign-in) leads the window into
// a package page, with its query.
TEST_F(WebPlatformTest, TheServerCanRedirectIntoThePackagePages) {
  Pack("packages/e2e.wpk",
       {{"index.html", Page("console.log('ENTERED ' + JSON.stringify({href: location.href, "
                            "search: location.search}));")}});
  const std::string target = "orva://package/e2e.wpk/index.html?via=server";
  LoopbackHttpServer server;
  server.Serve("/signin", Redirect(target));
  StartAt(server.Url("/signin"));
  const json r = Report("ENTERED");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["href"], target);
  EXPECT_EQ(r["search"], "?via=server");
}

// A link of the application's server into a package page leads the window there, with its query:
// clicked by the user on the window's first page, or by the page's script (the engine refuses
// location.href into "orva"; a script clicks a link instead) on a page the application left for
// its server.
class LinkTest : public WebPlatformTest, public testing::WithParamInterface<bool> {};

TEST_P(LinkTest, ALinkOfTheServerLeadsIntoThePackagePages) {
  const bool byUser = GetParam();
  LoopbackHttpServer server;
  Pack("packages/e2e.wpk",
       {{"index.html", Page("console.log('ENTERED ' + JSON.stringify({href: location.href, "
                            "search: location.search}));")},
        {"leave.html", Page("location.href = '" + server.Url("/start") + "';")}});
  const std::string target = "orva://package/e2e.wpk/index.html?via=link&n=1";
  server.Serve("/start",
               HttpAnswer::Page(Page(
                   byUser ? "console.log('READY {}');" : "document.getElementById('in').click();",
                   "<a id=\"in\" href=\"" + target +
                       "\" style=\"position:fixed;inset:0\">into the application</a>")));
  StartAt(byUser ? server.Url("/start") : "orva://package/e2e.wpk/leave.html");
  if (byUser) {
    const auto window = program_->WaitForMainWindow(display_);
    ASSERT_TRUE(window) << "no main window";
    ASSERT_TRUE(Report("READY").is_object());
    display_.Xdotool({"mousemove", "--window", *window, "60", "60", "click", "1"});
  }
  const json r = Report("ENTERED");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["href"], target);
  EXPECT_EQ(r["search"], "?via=link&n=1");
}

INSTANTIATE_TEST_SUITE_P(ClickedBy, LinkTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& way) {
                           return std::string(way.param ? "User" : "Script");
                         });

// Links into anything but a package page stay refused, and so do links the page cancelled or
// opens elsewhere. The package link clicked last is the one that leads in: had any link before it
// loaded, the window would no longer show a page of another origin, and the last one would not.
TEST_F(WebPlatformTest, OnlyLinksIntoPackagePagesLeadIn) {
  Pack("packages/e2e.wpk",
       {{"index.html", Page("console.log('ENTERED ' + JSON.stringify({href: location.href, "
                            "search: location.search}));")}});
  folder_.Write("local.html", "<script>console.log('REACHED local ' + location.href)</script>");
  const std::string local = "orva://local?file=" + folder_.File("local.html");
  const std::string copyright = "orva://copyright";
  // The package route's own way to a local file.
  const std::string marked = "orva://package/e2e.wpk/%3Cfile%3E" + folder_.File("local.html");
  const std::string package = "orva://package/e2e.wpk/index.html";
  LoopbackHttpServer server;
  const std::string links =
      "<a id=\"local\" href=\"" + local + "\">local</a><a id=\"marked\" href=\"" + marked +
      "\">marked</a><a id=\"copyright\" href=\"" + copyright +
      "\">copyright</a><a id=\"cancelled\" href=\"" + package +
      "?via=cancelled\">cancelled</a><a id=\"blank\" target=\"_blank\" href=\"" + package +
      "?via=blank\">blank</a><a id=\"last\" href=\"" + package + "?via=last\">last</a>";
  server.Serve("/start", HttpAnswer::Page(Page(R"(
    document.getElementById('cancelled').addEventListener('click', (e) => e.preventDefault());
    for (const id of ['local', 'marked', 'copyright', 'cancelled', 'blank', 'last']) {
      document.getElementById(id).click();
    })",
                                               links)));
  StartAt(server.Url("/start"));
  const json r = Report("ENTERED");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["search"], "?via=last");
  for (const std::string& refused : {local, marked, copyright}) {
    EXPECT_TRUE(folder_.WaitForProgramLog("does not lead in: " + refused)) << folder_.ProgramLog();
    EXPECT_EQ(folder_.ProgramLog().find("links into " + refused), std::string::npos);
  }
  EXPECT_EQ(folder_.EngineLog().find("REACHED"), std::string::npos) << folder_.EngineLog();
}

// Nor does a redirect lead into the package route's way to a local file.
TEST_F(WebPlatformTest, ARedirectIntoALocalFileOfThePackageRouteStaysRefused) {
  Pack("packages/e2e.wpk", {{"index.html", Page("console.log('REACHED store');")}});
  folder_.Write("local.html", "<script>console.log('REACHED local ' + location.href)</script>");
  const std::string marked = "orva://package/e2e.wpk/%3Cfile%3E" + folder_.File("local.html");
  LoopbackHttpServer server;
  server.Serve("/signin", Redirect(marked));
  StartAt(server.Url("/signin"));
  EXPECT_TRUE(folder_.WaitForProgramLog("does not lead in: " + marked)) << folder_.ProgramLog();
  EXPECT_EQ(folder_.ProgramLog().find("leads into"), std::string::npos) << folder_.ProgramLog();
  EXPECT_EQ(folder_.EngineLog().find("REACHED"), std::string::npos) << folder_.EngineLog();
}

// Everything else stays out of other origins' reach: their subresources of "orva" load nothing,
// and neither a navigation nor a redirect leads into a local file.
class OutsideTest : public WebPlatformTest, public testing::WithParamInterface<bool> {};

TEST_P(OutsideTest, OtherOriginsStillReachNothingElseOfOrva) {
  const bool redirected = GetParam();
  const std::string wav = schemetest::WavBytes(2);
  Pack("packages/e2e.wpk", {{"index.html", Page("console.log('REACHED ' + location.href);")},
                            {"lib.js", "console.log('REACHED script');"},
                            {"tone.wav", wav}});
  folder_.Write("local.html", "<script>console.log('REACHED local ' + location.href)</script>");
  const std::string local = "orva://local?file=" + folder_.File("local.html");
  LoopbackHttpServer server;
  const std::string outside = R"(
    const settle = (element, ok, fail) => new Promise((done) => {
      element.addEventListener(ok, () => done('loaded'), {once: true});
      element.addEventListener(fail, () => done('refused'), {once: true});
    });
    const script = document.createElement('script');
    script.src = 'orva://package/e2e.wpk/lib.js';
    const scriptLoad = settle(script, 'load', 'error');
    document.body.appendChild(script);
    const audio = new Audio();
    const audioLoad = settle(audio, 'loadedmetadata', 'error');
    audio.src = 'orva://package/e2e.wpk/tone.wav';
    const video = document.createElement('video');
    const videoLoad = settle(video, 'loadedmetadata', 'error');
    video.src = 'orva://package/e2e.wpk/tone.wav';
    const frame = document.createElement('iframe');
    frame.src = 'orva://package/e2e.wpk/index.html';
    document.body.appendChild(frame);
    console.log('OUTSIDE ' + JSON.stringify({
      script: await scriptLoad, audio: await audioLoad, video: await videoLoad,
      fetchStore: await get('orva://package/e2e.wpk/lib.js'),
    }));
    location.href = NEXT;)";
  const auto page = [&](const std::string& next) {
    std::string script = outside;
    script.replace(script.find("NEXT"), 4, "'" + next + "'");
    return HttpAnswer::Page(Page(script));
  };
  server.Serve("/start", page(redirected ? "/to-local" : local));
  server.Serve("/to-local", Redirect(local));
  StartAt(server.Url("/start"));
  const json r = Report("OUTSIDE");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["script"], "refused");
  EXPECT_EQ(r["audio"], "refused");
  EXPECT_EQ(r["video"], "refused");
  EXPECT_TRUE(r["fetchStore"].contains("error")) << r["fetchStore"];
  EXPECT_TRUE(folder_.WaitForEngineLog("Not allowed to load local resource: " + local))
      << folder_.EngineLog();
  EXPECT_EQ(server.RequestsFor("/to-local"), redirected ? 1 : 0);
  EXPECT_EQ(folder_.EngineLog().find("REACHED"), std::string::npos) << folder_.EngineLog();
}

// By the page's own navigation, then by its server's redirect.
INSTANTIATE_TEST_SUITE_P(Ways, OutsideTest, testing::Values(false, true));

// An MPEG-TS segment of a red video made with GStreamer; empty when it cannot be made.
std::string RedSegment(const Display& display, const std::string& file) {
  const e2e::ToolResult made = display.Run(
      {"/usr/bin/gst-launch-1.0", "-q", "videotestsrc", "num-buffers=60", "pattern=solid-color",
       "foreground-color=0xffff0000", "!", "video/x-raw,width=64,height=48,framerate=30/1", "!",
       "openh264enc", "!", "h264parse", "!", "mpegtsmux", "!", "filesink", "location=" + file});
  std::ifstream in(file, std::ios::binary);
  return made.exitCode == 0 ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

// A user's or a distribution's switch for the engine's HLS support does not let an http page's
// playlist lead the player to store media, whether it names a store file or a local one.
TEST_F(WebPlatformTest, AnotherOriginsPlaylistCannotPlayStoreMedia) {
  const std::string segment = RedSegment(display_, folder_.File("red.ts"));
  ASSERT_FALSE(segment.empty()) << "gst-launch-1.0 made no segment";
  Pack("packages/e2e.wpk", {{"media/red.ts", segment}});
  LoopbackHttpServer server;
  for (const auto& [name, url] :
       {std::pair<std::string, std::string>{"/store.m3u8", "orva://package/e2e.wpk/media/red.ts"},
        {"/local.m3u8", "orva://local?file=" + folder_.File("red.ts")}}) {
    HttpAnswer playlist;
    playlist.contentType = "application/vnd.apple.mpegurl";
    playlist.body =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
        "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:2.0,\n" +
        url + "\n#EXT-X-ENDLIST\n";
    server.Serve(name, playlist);
  }
  server.Serve("/start", HttpAnswer::Page(Page(R"(
    const play = (source) => new Promise((done) => {
      const v = document.createElement('video');
      v.muted = true;
      v.addEventListener('playing', () => done('played'), {once: true});
      v.addEventListener('error', () => done('refused'), {once: true});
      v.src = source;
      document.body.appendChild(v);
      v.play().catch(() => {});
    });
    console.log('PLAYLIST ' + JSON.stringify({
      store: await play('/store.m3u8'), local: await play('/local.m3u8')}));)")));
  StartAt(server.Url("/start"),
          {"WEBKIT_GST_ENABLE_HLS_SUPPORT=1", "WEBKIT_GST_ENABLE_DASH_SUPPORT=1"});
  const json r = Report("PLAYLIST");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["store"], "refused");
  EXPECT_EQ(r["local"], "refused");
}

}  // namespace
