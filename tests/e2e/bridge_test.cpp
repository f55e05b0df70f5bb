// The page bridge end to end: pages of the real program ask the real test plugins through
// `cef.message` and report what came back.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "bridge_page_test.h"
#include "bridge_pages.h"
#include "harness.h"

namespace {

// Parent pid and name of a process, from /proc/<pid>/stat.
bool ReadStat(const std::string& pid, pid_t& parent, std::string& name) {
  // A process that has already ended gives empty text, which fails the checks below.
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The last ')' is used because a process name may itself contain ')'.
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  // There must be at least three characters after ')' for the state field to follow.
  if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) {
    return false;
  }
  name = text.substr(open + 1, close - open - 1);
  // Skips ") "; the state comes first and the parent pid second.
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  rest >> state >> parent;
  return true;
}

// A number from /proc/<pid>/status ("VmRSS" in KiB, "Threads"); -1 when unreadable.
long StatusValue(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // E.g. "VmRSS:   123456 kB": atol skips the spaces and stops at " kB", giving 123456.
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

// The web processes among the descendants of `root`.
std::vector<pid_t> WebProcessesOf(pid_t root) {
  // Maps each process readable now to its parent pid and its name.
  std::map<pid_t, std::pair<pid_t, std::string>> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    // Non-numeric entries of /proc, such as "self", are skipped.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t parent = 0;
    std::string name;
    if (ReadStat(pid, parent, name)) all[std::stoi(pid)] = {parent, name};
  }
  std::vector<pid_t> found;
  for (const auto& [pid, info] : all) {
    // The kernel keeps at most 15 characters of a process name, hence the shortened prefix.
    if (info.second.rfind("WebKitWebProces", 0) != 0) continue;
    // Walks up the parent chain until it reaches `root`, pid 1, or an ancestor missing from the
    // map. A web process therefore counts whether the program is its parent or a more distant
    // ancestor.
    for (pid_t up = info.first; up > 1 && all.count(up); up = all[up].first) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

using bridge_pages::Page;
using e2e::Program;

class BridgeTest : public BridgePageTest {
 protected:
  // Writes the start page and the settings; `msgSize` in units of 1 Mi UTF-16 code units.
  void WriteStartPage(const std::string& body, const std::string& msgSize = "8") {
    folder_.Write("bridge_lib.js", bridge_pages::kLibrary);
    folder_.Write("start.html", Page(body));
    folder_.WriteSettings({{"HomeUrl", {{"URL", "\\start.html"}}},
                           {"ShellConfig", {{"WindowMaximize", "0"}, {"MsgSize", msgSize}}}});
  }

  void Start(const std::vector<std::string>& arguments = {}) {
    // Setting program_ makes BridgePageTest's TearDown check the engine log for errors and stop
    // the program.
    program_ = std::make_unique<Program>(folder_, display_, arguments);
  }
};

TEST_F(BridgeTest, EchoPluginAnswersThePageRequest) {
  // The escapes are for the script, so the page sends a BMP character and a surrogate pair, and
  // the report comes back as UTF-8.
  WriteStartPage("report('echo', await ask('u1', 'echo', 'echo', 'hello \\u4e2d\\ud83d\\ude00'));");
  Start();
  EXPECT_EQ(Report("echo"), "hello 中😀");
}

// Checks the bridge's shape. cef.message has exactly these ten names, in this order. cef.fs is an
// empty object, and no native function is reachable as a global. Each of the five calls returns
// undefined. createGuid gives distinct upper-case 8-4-4-4-12 hex strings. getExePath gives the
// program folder.
TEST_F(BridgeTest, BridgeHasTenFunctionsAndNoReachableNatives) {
  WriteStartPage(R"JS(
    var names = Object.keys(cef.message).join(',');
    report('names', names);
    report('fs', typeof cef.fs + ':' + Object.keys(cef.fs).length);
    report('natives', typeof sendMessage + ',' + typeof setMessageCallback + ',' + typeof getAppConfig);
    report('undefined', String(cef.message.sendMessage('x', 'echo', 'echo', '')) + ',' +
           String(cef.message.setMessageCallback('x', function() {})) + ',' +
           String(cef.message.removeMessageCallback('nobody')) + ',' +
           String(cef.message.setRpkPwd('k')) + ',' + String(cef.message.openFile('f', 1, 2, 3)));
    var a = cef.message.createGuid(), b = cef.message.createGuid();
    report('guid', /^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/.test(a) && a !== b);
    report('exe', cef.message.getExePath());
    report('home', cef.message.getHomeUrl());
  )JS");
  Start();
  EXPECT_EQ(Report("names"),
            "sendMessage,setMessageCallback,openFile,openFileCallback,removeMessageCallback,"
            "createGuid,getExePath,getAppConfig,getHomeUrl,setRpkPwd");
  EXPECT_EQ(Report("fs"), "object:0");
  EXPECT_EQ(Report("natives"), "undefined,undefined,undefined");
  EXPECT_EQ(Report("undefined"), "undefined,undefined,undefined,undefined,undefined");
  EXPECT_EQ(Report("guid"), "true");
  EXPECT_EQ(Report("exe"), folder_.path());
  EXPECT_EQ(Report("home"), folder_.path() + "/start.html");
  // openFile reached the program, as its log entry shows.
  EXPECT_TRUE(
      folder_.WaitForProgramLog("ClientAppHandler(164)] ClientAppHandler::openFile start!"));
}

TEST_F(BridgeTest, AppConfigMergesStartUpConfigurationOverTheFile) {
  folder_.Write("packages/app.json",
                "\xEF\xBB\xBF{\"z\":1,\"shared\":\"file\",\"nest\":{\"a\":\"<file>\",\"b\":2}}");
  WriteStartPage("report('config', cef.message.getAppConfig());");
  Start({"--shell-app-shared=start", "--shell-app-nest.b=3"});
  EXPECT_EQ(Report("config"),
            "{\"ShowDevTools\":\"1\",\"nest\":{\"a\":\"\\u003Cfile>\",\"b\":\"3\"},"
            "\"shared\":\"start\",\"z\":1}");
}

TEST_F(BridgeTest, AppConfigOfABrokenFileIsTheStartUpConfigurationAlone) {
  folder_.Write("packages/app.json", "{ not json");
  WriteStartPage("report('config', cef.message.getAppConfig());");
  Start();
  EXPECT_EQ(Report("config"), "{\"ShowDevTools\":\"1\"}");
  // Broken JSON leaves only the start-up configuration, and the program logs a failed check.
  EXPECT_TRUE(folder_.WaitForProgramLog("ClientAppHandler(151)] Check failed: root_A. "));
}

// A numeric uid reads as empty, so its answer reaches the '' callback. An object argument reads as
// empty text. 'Case' and 'case' keep separate callbacks.
TEST_F(BridgeTest, NonStringsReadEmptyAndUidsDifferingInCaseStayApart) {
  WriteStartPage(R"JS(
    var got = [];
    cef.message.setMessageCallback('', function(t) { got.push('empty:' + t); });
    cef.message.setMessageCallback('Case', function(t) { got.push('Case:' + t); });
    cef.message.setMessageCallback('case', function(t) { got.push('case:' + t); });
    cef.message.sendMessage(42, 'echo', 'echo', 'number uid');
    cef.message.sendMessage('case', 'echo', 'echo', {toString: function() { return 'obj'; }});
    cef.message.sendMessage('Case', 'echo', 'echo', 'upper');
    while (got.length < 3) await sleep(20);
    got.sort();
    report('got', got.join(','));
  )JS");
  Start();
  EXPECT_EQ(Report("got"), "Case:upper,case:,empty:number uid");
}

// A second registration for the same uid is ignored, so both 'a' and 'b' reach the first callback.
// After removal, ask can register 'u' again and receives 'c'.
TEST_F(BridgeTest, FirstRegistrationWinsAndRemovalFreesTheUid) {
  WriteStartPage(R"JS(
    var got = [];
    cef.message.setMessageCallback('u', function(t) { got.push('first:' + t); });
    cef.message.setMessageCallback('u', function(t) { got.push('second:' + t); });
    cef.message.sendMessage('u', 'echo', 'echo', 'a');
    cef.message.sendMessage('u', 'echo', 'echo', 'b');
    while (got.length < 2) await sleep(20);
    cef.message.removeMessageCallback('u');
    report('again', await ask('u', 'echo', 'echo', 'c'));
    got.sort();
    report('got', got.join(','));
  )JS");
  Start();
  EXPECT_EQ(Report("again"), "c");
  EXPECT_EQ(Report("got"), "first:a,first:b");
}

// A callback that throws still receives both messages. The re-entering callback removes itself,
// registers 'inner' and sends from inside delivery. The 'late' message, with no callback left,
// disturbs nothing, and the final ask is still answered.
TEST_F(BridgeTest, CallbacksThatThrowOrReenterDoNotDisturbDelivery) {
  WriteStartPage(R"JS(
    var thrown = 0, inner = '';
    cef.message.setMessageCallback('throws', function() { thrown++; throw new Error('boom'); });
    cef.message.setMessageCallback('reenter', function(t) {
      cef.message.removeMessageCallback('reenter');
      cef.message.setMessageCallback('inner', function(t2) { inner = t2; });
      cef.message.sendMessage('inner', 'echo', 'echo', 'from inside ' + t);
    });
    cef.message.sendMessage('throws', 'echo', 'echo', '1');
    cef.message.sendMessage('throws', 'echo', 'echo', '2');
    cef.message.sendMessage('reenter', 'echo', 'echo', 'r');
    while (thrown < 2 || inner === '') await sleep(20);
    cef.message.sendMessage('reenter', 'echo', 'echo', 'late');
    report('after', await ask('check', 'echo', 'echo', 'done') + ':' + thrown + ':' + inner);
  )JS");
  Start();
  EXPECT_EQ(Report("after"), "done:2:from inside r");
}

// 16 Mi characters exceed the default MsgSize of 8 Mi code units, so 20 is passed. A lone
// surrogate comes back replaced by U+FFFD. After 100000 registrations and removals, the bridge
// still answers.
TEST_F(BridgeTest, HugeStringsAndLoneSurrogatesCrossIntact) {
  WriteStartPage(R"JS(
    var big = 'y'.repeat(16 * 1024 * 1024);
    var back = await ask('big', 'echo', 'echo', big);
    report('big', back.length === big.length && back === big);
    report('lone', JSON.stringify(await ask('lone', 'echo', 'echo', 'a\ud800b')));
    var many = 100000;
    for (var i = 0; i < many; i++) cef.message.setMessageCallback('r' + i, function() {});
    for (var i = 0; i < many; i++) cef.message.removeMessageCallback('r' + i);
    report('many', await ask('after-many', 'echo', 'echo', 'ok'));
  )JS",
                 "20");
  Start();
  EXPECT_EQ(Report("big"), "true");
  EXPECT_EQ(Report("lone"),
            "\"a\xEF\xBF\xBD"
            "b\"");
  EXPECT_EQ(Report("many"), "ok");
}

// Long answers of every width of character, surrogate pairs among them, between short ones:
// each arrives whole and exact, however the frames are cut on their way.
TEST_F(BridgeTest, LongAnswersOfEveryWidthArriveExact) {
  // Sizes sit on and next to 65536, 262144 and 1048576. A text that would end in a high surrogate
  // is cut by one unit, so every text stays well-formed. Six long texts and six short ones make
  // twelve.
  WriteStartPage(R"JS(
    var piece = 'a\u00e9\u4e2d\ud83d\ude00z', texts = [];
    for (var size of [1, 65536, 262143, 262144, 1048577, 3000000]) {
      var text = piece.repeat(Math.ceil(size / piece.length)).slice(0, size);
      texts.push(/[\ud800-\udbff]$/.test(text) ? text.slice(0, -1) : text);
      texts.push('short ' + size);
    }
    var backs = await Promise.all(texts.map(function(text, i) {
      return ask('long' + i, 'echo', 'echo', text);
    }));
    var wrong = backs.filter(function(back, i) { return back !== texts[i]; }).length;
    report('long', backs.length + ' arrived, ' + wrong + ' differ');
  )JS");
  Start();
  EXPECT_EQ(Report("long"), "12 arrived, 0 differ");
}

// What a callback leaves for later runs right after it, before any task queued meanwhile, as
// after a callback the engine runs itself: an awaited answer's continuation comes first.
TEST_F(BridgeTest, ACallbacksMicrotasksRunBeforeTheTasksItQueued) {
  // Inside the callback, a timeout task, a message-port task and a microtask are queued. The first
  // entry in `order` must be the microtask.
  WriteStartPage(R"JS(
    var order = [];
    var port = new MessageChannel();
    var done = new Promise(function(resolve) {
      var tasks = 0;
      function task(name) {
        order.push(name);
        if (++tasks === 2) resolve();
      }
      port.port1.onmessage = function() { task('message'); };
      cef.message.setMessageCallback('m', function() {
        setTimeout(function() { task('timeout'); }, 0);
        port.port2.postMessage(0);
        Promise.resolve().then(function() { order.push('microtask'); });
      });
    });
    cef.message.sendMessage('m', 'echo', 'echo', 'x');
    await done;
    report('order', order[0]);
  )JS");
  Start();
  EXPECT_EQ(Report("order"), "microtask");
}

// `collect` checks each text against "message N" in arrival order and counts mismatches.
TEST_F(BridgeTest, HundredThousandPushedMessagesArriveInOrder) {
  WriteStartPage(R"JS(
    var wrong = 0;
    var done = collect('push', 100000, function(text, seen) {
      if (text !== 'message ' + (seen + 1)) wrong++;
    });
    cef.message.sendMessage('ignored', 'pusher', 'push', 'push|100000|0');
    report('pushed', (await done) + ':' + wrong);
  )JS");
  Start();
  EXPECT_EQ(Report("pushed"), "100000:0");
}

// The lower-case setplayvol call is served synchronously and sends nothing back to 'vol', yet
// getplayvol then reads 37. The single answer that does arrive for 'vol' comes from the
// differently cased call.
TEST_F(BridgeTest, SetPlayVolIsServedSynchronouslyWithNothingSentBack) {
  WriteStartPage(R"JS(
    var answered = 0;
    cef.message.setMessageCallback('vol', function() { answered++; });
    cef.message.sendMessage('vol', 'waveform', 'setplayvol', '37');
    report('volume', await ask('get', 'waveform', 'getplayvol', ''));
    cef.message.sendMessage('vol', 'waveform', 'setPlayVol', '1');
    while (answered === 0) await sleep(20);
    report('answers', answered);
  )JS");
  Start();
  EXPECT_EQ(Report("volume"), "37");
  EXPECT_EQ(Report("answers"), "1");
}

// The popup's own request must be answered inside the popup.
TEST_F(BridgeTest, PopupRequestIsAnsweredThroughTheMainBrowsersProcess) {
  folder_.Write("popup.html",
                Page("report('popup', await ask('p', 'echo', 'echo', 'from popup'));"));
  WriteStartPage("window.open('popup.html', 'pop', 'width=300,height=200');");
  Start();
  EXPECT_EQ(Report("popup"), "from popup");
}

// The removed frame's 'framed' callback must never fire when the parent asks under that uid. After
// navigation, the old page's 'old' callback must not receive the new page's message. No "BRIDGE
// stale" line may appear.
TEST_F(BridgeTest, NavigationAndRemovedFramesDropTheirRegistrations) {
  folder_.Write("frame.html", Page(R"JS(
    // Pages of file URLs are of different origins: only messages cross.
    cef.message.setMessageCallback('framed', function() {
      console.log('BRIDGE stale frame');
      parent.postMessage('stale', '*');
    });
    parent.postMessage('ready', '*');
  )JS"));
  folder_.Write("second.html", Page(R"JS(
    cef.message.sendMessage('old', 'echo', 'echo', 'to the old page');
    report('second', await ask('new', 'echo', 'echo', 'fresh'));
  )JS"));
  WriteStartPage(R"JS(
    var staleFrameCalls = 0, frameReady = false;
    window.addEventListener('message', function(e) {
      if (e.data === 'ready') frameReady = true; else staleFrameCalls++;
    });
    cef.message.setMessageCallback('old', function() { console.log('BRIDGE stale old'); });
    var frame = document.createElement('iframe');
    frame.src = 'frame.html';
    document.body.appendChild(frame);
    while (!frameReady) await sleep(20);
    frame.remove();
    await sleep(0);
    report('reregistered', await ask('framed', 'echo', 'echo', 'parent owns it') + ':' + staleFrameCalls);
    location.href = 'second.html';
  )JS");
  Start();
  EXPECT_EQ(Report("reregistered"), "parent owns it:0");
  EXPECT_EQ(Report("second"), "fresh");
  EXPECT_EQ(folder_.EngineLog().find("BRIDGE stale"), std::string::npos);
}

// The page leaves at message 5000 of a 100000-message flood; the next page must still be answered.
TEST_F(BridgeTest, PluginPushingWhileThePageNavigatesAwayHarmsNothing) {
  folder_.Write("next.html", Page(R"JS(
    cef.message.setMessageCallback('other', function() { console.log('BRIDGE stale other'); });
    report('next', await ask('n', 'echo', 'echo', 'still answered'));
  )JS"));
  WriteStartPage(R"JS(
    cef.message.setMessageCallback('flood', function(t) {
      if (t.split('|')[0] === '5000') location.href = 'next.html';
    });
    cef.message.sendMessage('start', 'flood', 'push', 'flood|100000|0');
  )JS");
  Start();
  EXPECT_EQ(Report("next"), "still answered");
}

// The page is busy for 4 s while the flood runs. The second field of each text is compared with
// the time the busy loop ended. The count of messages produced during the busy spell must stay
// within the script's fixed limit, so the program held the flood back instead of queuing all of
// it. The first field checks the order.
TEST_F(BridgeTest, PushFloodToABusyPageWaitsForThePage) {
  WriteStartPage(R"JS(
    var total = 100000, seen = 0, early = 0, wrong = 0, busyEnd = 0;
    var done = new Promise(function(resolve) {
      cef.message.setMessageCallback('f', function(text) {
        var parts = text.split('|');
        if (Number(parts[0]) !== ++seen) wrong++;
        if (Number(parts[1]) < busyEnd) early++;
        if (seen === total) resolve();
      });
    });
    cef.message.sendMessage('start', 'flood', 'push', 'f|' + total + '|64');
    var until = Date.now() + 4000;
    while (Date.now() < until) {}
    busyEnd = Date.now();
    await done;
    report('flood', seen + ':' + wrong + ':' + (early <= 16384 + 4096 + 2 ? 'bounded' : 'unbounded ' + early));
  )JS");
  Start();
  EXPECT_EQ(Report("flood"), "100000:0:bounded");
}

// The 'hold' argument keeps the main thread until the named file exists. An echo must still be
// answered meanwhile, and afterwards getplayvol reads the hold text.
TEST_F(BridgeTest, AnswersArriveWhileASynchronousCallHoldsTheMainThread) {
  // The volume call holds the program's main thread until the test lets it go.
  WriteStartPage(R"JS(
    var started = new Promise(function(resolve) {
      cef.message.setMessageCallback('hold-started', resolve);
    });
    cef.message.sendMessage('hold', 'waveform', 'setplayvol',
                            'hold ' + cef.message.getExePath() + '/released');
    await started;
    report('echoed', await ask('during', 'echo', 'echo', 'answered while held'));
    report('after', await ask('volume', 'waveform', 'getplayvol', ''));
  )JS");
  Start();
  EXPECT_EQ(Report("echoed"), "answered while held");
  // Creating the file releases the main thread.
  folder_.Write("released", "");
  EXPECT_EQ(Report("after"), "hold " + folder_.path() + "/released");
}

// On the first load the stored volume is empty, so the page sets it to 'flooded', starts a
// 2,000,000-message push and reports once 1000 have arrived. The web processes are then killed.
// The reloaded page sees 'flooded' and must get all 200 sequential answers.
TEST_F(BridgeTest, WebProcessKilledMidFloodLeavesTheNextPageAnswered) {
  // The volume survives in the program: it tells the page's second load from its first.
  WriteStartPage(R"JS(
    var before = await ask('before', 'waveform', 'getplayvol', '');
    if (before === '') {
      cef.message.sendMessage('vol', 'waveform', 'setplayvol', 'flooded');
      var seen = 0;
      cef.message.setMessageCallback('flood', function() { seen++; });
      cef.message.sendMessage('go', 'pusher', 'push', 'flood|2000000|0');
      while (seen < 1000) await sleep(5);
      report('flooding', 'yes');
    } else {
      var last = '';
      for (var i = 0; i < 200; i++) last = await ask('after' + i, 'echo', 'echo', 'n' + i);
      report('after', before + ':' + last);
    }
  )JS");
  Start();
  ASSERT_EQ(Report("flooding"), "yes");
  // Web processes are found by walking up from each process to the program's pid.
  const std::vector<pid_t> web = WebProcessesOf(program_->pid());
  ASSERT_FALSE(web.empty()) << "no web process found";
  for (pid_t pid : web) kill(pid, SIGKILL);
  EXPECT_EQ(Report("after"), "flooded:n199");
}

// With a popup keeping the program open, eight floods start while the main page is busy, and the
// page then closes. Resident memory is sampled until the eight extra pushing threads have appeared
// and gone. The peak over the start must stay within the queue bounds plus a 150 MiB margin.
TEST_F(BridgeTest, MainPageClosingDuringAPushFloodKeepsTheProgramsMemoryBounded) {
  folder_.Write("popup.html", Page("opener.postMessage('open', '*');"));
  WriteStartPage(R"JS(
    var popupOpen = false;
    window.addEventListener('message', function(e) { popupOpen = e.data === 'open'; });
    window.open('popup.html', 'pop', 'width=300,height=200');
    while (!popupOpen) await sleep(20);
    report('ready', 'yes');
    await sleep(500);
    // 320,000 answers of 1 KiB (312 MiB) from 8 threads: far beyond the bounds.
    for (var t = 0; t < 8; t++) {
      cef.message.sendMessage('f' + t, 'flood', 'push', 'f' + t + '|40000|1024');
    }
    var until = Date.now() + 3000;
    while (Date.now() < until) {}
    window.close();
  )JS");
  Start();
  ASSERT_EQ(Report("ready"), "yes");
  const long baseKiB = StatusValue(program_->pid(), "VmRSS");
  const long baseThreads = StatusValue(program_->pid(), "Threads");
  long peakKiB = baseKiB;
  bool flooded = false;
  // Sampled until the pushing threads have come and gone.
  EXPECT_TRUE(e2e::Eventually([&] {
    peakKiB = std::max(peakKiB, StatusValue(program_->pid(), "VmRSS"));
    const long threads = StatusValue(program_->pid(), "Threads");
    // `flooded` latches once eight extra threads are seen, so the wait ends only after they have
    // fallen away again.
    flooded = flooded || threads >= baseThreads + 8;
    return flooded && threads < baseThreads + 8;
  }));
  // The documented bounds: 64 MiB queued and 16 MiB on their way; the rest is a fixed margin.
  constexpr long kBoundKiB = (64 + 16) * 1024;
  EXPECT_LE(peakKiB - baseKiB, kBoundKiB + 150 * 1024)
      << "peak " << peakKiB / 1024 << " MiB over a start of " << baseKiB / 1024 << " MiB";
}

TEST_F(BridgeTest, PageAskingFasterThanItReadsKeepsTheProgramsMemoryBounded) {
  // Every answer asks three more: requests come faster than the page takes their answers. At
  // the peak some 320 requests of 1 MiB wait for their answers, well beyond the bounds; few
  // large requests rather than many small ones keep the work small.
  WriteStartPage(R"JS(
    var total = 450, sent = 0, answered = 0, mib = 'k'.repeat(1024 * 1024);
    function more() {
      if (sent < total) { sent++; cef.message.sendMessage('r', 'echo', 'echo', mib); }
    }
    var done = new Promise(function(resolve) {
      cef.message.setMessageCallback('r', function() {
        more();
        more();
        more();
        if (++answered === total) resolve();
      });
    });
    report('ready', 'yes');
    await sleep(500);
    for (var i = 0; i < 64; i++) more();
    await done;
    report('answered', answered);
  )JS");
  Start();
  ASSERT_EQ(Report("ready"), "yes");
  const long baseKiB = StatusValue(program_->pid(), "VmRSS");
  long peakKiB = baseKiB;
  EXPECT_TRUE(e2e::Eventually([&] {
    peakKiB = std::max(peakKiB, StatusValue(program_->pid(), "VmRSS"));
    // Sampling goes on until the page's final report appears in the engine log.
    return folder_.EngineLog().find("BRIDGE answered ") != std::string::npos;
  }));
  EXPECT_EQ(Report("answered"), "450");
  constexpr long kBoundKiB = (64 + 16) * 1024;
  // The same bound as the flood test: the queue limits plus a 150 MiB margin over the starting
  // memory.
  EXPECT_LE(peakKiB - baseKiB, kBoundKiB + 150 * 1024)
      << "peak " << peakKiB / 1024 << " MiB over a start of " << baseKiB / 1024 << " MiB";
}

}  // namespace
