// Loading real plugins, their callbacks into the host, and messages they push.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/orv_core_api.h"
#include "core/orv_core_pln_manager.h"
#include "core_test_support.h"
#include "platform/program_folder.h"
#include "support/today.h"
#include "support/wait_until.h"

namespace {

using coretest::PluginExport;
using coretest::Responses;
using coretest::Results;
using namespace std::chrono_literals;

// Sends one request to the core; the answers are collected under `uid` by Responses. `args` is
// widened one byte per UTF-16 code unit, so only ASCII text keeps its meaning, and every test here
// passes ASCII.
void Post(const std::string& uid, const std::string& key, const std::string& action,
          const std::string& args) {
  const std::u16string wide(args.begin(), args.end());
  OrvCorePostRequest(wide.c_str(), uid.c_str(), key.c_str(), action.c_str());
}

using Results16 = std::vector<std::u16string>;

class PluginManager : public coretest::CoreTest {};

// All eight requests name a plugin that is not loaded yet. Each answer reports how often the
// plugin saw its init and its PlnSetParam calls, so eight identical answers show one load, counted
// once, and no request saw a half-finished load.
TEST_F(PluginManager, SimultaneousFirstRequestsLoadThePluginOnce) {
  // "load_race" is a copy of the slow plugin; its load takes long enough for all to overlap.
  for (int i = 0; i < 8; ++i) Post("race", "load_race", "counts", "");
  // WaitFor gathers eight answers for the one uid, and Results turns them into the strings
  // compared.
  EXPECT_EQ(Results(Responses::WaitFor("race", 8)), Results16(8, u"init=1 setparam=3"));
}

// The push from inside PlnSetParam happens while the load is still in progress. The request's own
// answer must still come back, and the pushed message, under its own uid "slow-loaded", must be
// delivered rather than dropped or left stuck.
TEST_F(PluginManager, PluginMayPushFromInsideItsLoad) {
  // "eager" is a copy of the slow plugin, which pushes from its PlnSetParam: on the loading
  // thread, under the manager's lock.
  Post("after-load", "eager", "sleep", "0");
  EXPECT_EQ(Results(Responses::WaitFor("after-load", 1)), Results16{u"slept"});
  // A non-empty result means the push made during the load reached the shell.
  EXPECT_FALSE(Responses::WaitFor("slow-loaded", 1).empty());
}

// A plugin without PlnSetParam never counts as loaded. Each request therefore loads it again,
// calls its init again, and gets the generic error reply.
TEST_F(PluginManager, LoadWithoutPlnSetParamIsRepeatedByEveryRequest) {
  // The counter is read straight from the plugin library, so it includes every init the manager
  // made.
  auto initCalls = PluginExport<int (*)()>("nosetparam", "NoSetParamInitCalls");
  ASSERT_NE(initCalls, nullptr);
  // Earlier tests in the same process may already have called the init, so only the difference is
  // checked.
  const int before = initCalls();
  for (int i = 0; i < 3; ++i) {
    // A distinct uid per request keeps each wait to its own single answer.
    const std::string uid = "nosetparam-" + std::to_string(i);
    Post(uid, "nosetparam", "any", "");
    EXPECT_EQ(Results(Responses::WaitFor(uid, 1)), Results16{u"OnTaskAction other Err。"});
  }
  // Three requests and three init calls: the failed load was not remembered.
  EXPECT_EQ(initCalls() - before, 3);
  // The host log must hold the manager's error entry, with its source position in the prefix,
  // naming the plugin file and the dynamic loader's "undefined symbol" text.
  EXPECT_NE(coretest::HostLogText().find(
                ":ERROR:OrvCorePlnManager.cpp(115)] SYMBOL_SETPARAM Fail:" +
                coretest::PluginFile("nosetparam") + ": undefined symbol: PlnSetParam\n"),
            std::string::npos);
}

// The manager is called directly for two plugins, each missing an entry point. The failure must
// arrive as an Orv::Core::MissingEntryPoint value, and neither as base::InternalErrorException nor
// as any other type.
TEST_F(PluginManager, MissingEntryPointIsThrownByValueAndNotAsAnInternalError) {
  for (const char* key : {"nosetparam", "noprocess"}) {
    const std::string dllPath = coretest::PluginFile(key);
    // If nothing is thrown at all, `caught` stays false and the check below fails.
    bool caught = false;
    try {
      Orv::Core::OrvCorePlnManager::GetInstance()->OnProcessMessage(dllPath, "any", u"");
    } catch (const base::InternalErrorException&) {
      ADD_FAILURE() << key << ": taken for an internal error";
    } catch (const Orv::Core::MissingEntryPoint& e) {
      caught = true;
      // The message must contain the expected text, and the full text is printed when it does not.
      EXPECT_NE(std::string(e.what()).find("未找到"), std::string::npos) << e.what();
    } catch (...) {
      ADD_FAILURE() << key << ": something else was thrown";
    }
    EXPECT_TRUE(caught) << key;
  }
}

// The echo plugin's "log" action writes the text through both the narrow and the wide log
// callback. Severities 0, 1 and 2 are written as INFO, WARNING and ERROR. Any other value, such as
// 7 or -1, falls back to INFO and shares that branch's source positions.
TEST_F(PluginManager, LogCallbacksWriteAtTheSeverityGivenElseInfo) {
  struct Case {
    int severity;
    const char* written;
    // The positions in OrvCorePlnManager.cpp that the host's log prefix must name for the narrow
    // and the wide write.
    int narrowLine;
    int wideLine;
  } cases[] = {{0, "INFO", 33, 55},
               {1, "WARNING", 36, 58},
               {2, "ERROR", 39, 61},
               {7, "INFO", 45, 67},
               {-1, "INFO", 45, 67}};
  for (const Case& c : cases) {
    const std::string text = "plugin line " + std::to_string(c.severity);
    const std::string uid = "log" + std::to_string(c.severity);
    Post(uid, "echo", "log", std::to_string(c.severity) + "|" + text);
    ASSERT_EQ(Results(Responses::WaitFor(uid, 1)), Results16{u"logged"});
    const std::string log = coretest::HostLogText();
    // Builds the expected prefix fragment, e.g. ":ERROR:OrvCorePlnManager.cpp(39)" for severity 2.
    const auto source = [&](int line) {
      return std::string(":") + c.written + ":OrvCorePlnManager.cpp(" + std::to_string(line) + ")";
    };
    // The wide write adds " (wide)" to the text. Each line is looked for right after the "] " that
    // closes its prefix.
    for (const auto& [line, position] :
         {std::pair{text + "\n", c.narrowLine}, std::pair{text + " (wide)\n", c.wideLine}}) {
      const size_t at = log.find("] " + line);
      ASSERT_NE(at, std::string::npos) << line;
      // rfind finds the newline that ends the previous entry. If the entry is the first in the
      // log, npos + 1 wraps to 0, so `start` is still a valid index.
      const size_t start = log.rfind('\n', at) + 1;
      // Only this entry's own prefix is searched, so a source position from another entry cannot
      // satisfy the check.
      EXPECT_NE(log.substr(start, at - start).find(source(position)), std::string::npos)
          << log.substr(start, at - start);
    }
  }
}

// The folders the loader searches for the libraries a loaded plugin needs.
std::vector<std::string> LibrarySearchPath(void* module) {
  // The first query only fills in sizes: dls_size is the number of bytes the full answer needs,
  // and dls_cnt is the number of folders.
  Dl_serinfo size{};
  if (dlinfo(module, RTLD_DI_SERINFOSIZE, &size) != 0) return {};
  // The buffer holds the Dl_serinfo header followed by the folder strings that dlinfo writes after
  // it.
  std::vector<char> storage(size.dls_size);
  auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
  *info = size;
  if (dlinfo(module, RTLD_DI_SERINFOSIZE, info) != 0 ||
      dlinfo(module, RTLD_DI_SERINFO, info) != 0) {
    // Any failure yields an empty list, and the test then fails on the emptiness check.
    return {};
  }
  std::vector<std::string> folders;
  // dls_serpath holds dls_cnt entries, in the order the loader searches them.
  for (unsigned i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
  return folders;
}

// LoadPlugin returns the manager's loaded library for the echo plugin. Its handle's search path is
// inspected directly.
TEST_F(PluginManager, PluginsFindLibrariesBesideThem) {
  const std::string file = coretest::PluginFile("echo");
  base::LoadedLibrary* echo = Orv::Core::OrvCorePlnManager::GetInstance()->LoadPlugin(file);
  ASSERT_NE(echo, nullptr);
  const std::vector<std::string> folders = LibrarySearchPath(echo->module());
  ASSERT_FALSE(folders.empty());
  // The plugin's own folder comes before the system's.
  EXPECT_EQ(folders.front(), file.substr(0, file.rfind('/')));
}

// The echo plugin's "selflog" action writes `marker` through the plugin's own logging. It must
// land in the host's daily file under the executable folder, together with the plugin's starting
// banner and an INFO prefix naming the plugin's source file.
TEST_F(PluginManager, PluginLogsIntoTheHostProgramsDailyFile) {
  // The pid keeps a marker left by an earlier run on the same day from matching.
  const std::string marker = "own line of process " + std::to_string(getpid());
  Post("selflog", "echo", "selflog", marker);
  ASSERT_EQ(Results(Responses::WaitFor("selflog", 1)), Results16{u"logged"});
  const std::string file =
      platform::ExecutableFolder().value() + "/logs/shell_" + TodayAsLogDate() + ".log";
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("========OrvCorePlugin.log starting==========="), std::string::npos);
  EXPECT_NE(text.str().find(":INFO:echo_plugin.cpp("), std::string::npos);
  EXPECT_NE(text.str().find(marker), std::string::npos) << file;
}

// The answer "pushing 5" and five messages pushed from the plugin's thread share the uid. The
// answer may arrive anywhere among the messages, so it is filtered out and only the order of the
// messages is checked.
TEST_F(PluginManager, PushesFromThePluginsOwnThreadArriveInOrder) {
  Post("pushed", "pusher", "push", "pushed|5|0");
  // Six entries: one answer plus five pushes.
  const auto replies = Results(Responses::WaitFor("pushed", 6));
  ASSERT_EQ(replies.size(), 6u);
  Results16 messages;
  for (const auto& r : replies) {
    if (r != u"pushing 5") messages.push_back(r);
  }
  EXPECT_EQ(messages,
            (Results16{u"message 1", u"message 2", u"message 3", u"message 4", u"message 5"}));
}

// "pushnow" pushes on the request's own thread before returning. Both messages must therefore come
// ahead of the answer "pushed", in order.
TEST_F(PluginManager, PushesOnTheRequestThreadArriveBeforeTheAnswer) {
  Post("pushnow", "pusher", "pushnow", "pushnow|2");
  EXPECT_EQ(Results(Responses::WaitFor("pushnow", 3)),
            (Results16{u"message 1", u"message 2", u"pushed"}));
}

// A push must wait while another plugin is loading. The pusher's thread is held at a gate and
// slow's init is held inside its load. The gate is then opened, and the push may only arrive after
// the init is released.
TEST_F(PluginManager, PushesWaitWhileAPluginLoads) {
  auto openGate = PluginExport<void (*)()>("pusher", "PusherOpenGate");
  auto pushesStarted = PluginExport<int (*)()>("pusher", "PusherPushesStarted");
  auto holdInit = PluginExport<void (*)()>("slow", "SlowHoldInit");
  auto releaseInit = PluginExport<void (*)()>("slow", "SlowReleaseInit");
  auto initEntered = PluginExport<int (*)()>("slow", "SlowInitEntered");
  // These exports are read straight from the libraries and drive the plugins' own state.
  ASSERT_TRUE(openGate && pushesStarted && holdInit && releaseInit && initEntered);

  Post("during", "pusher", "push", "during|1|1");  // its thread waits for the gate
  // The answer arrives while the push thread still waits for the gate.
  ASSERT_EQ(Results(Responses::WaitFor("during", 1)), Results16{u"pushing 1"});
  // The init is held before posting, so the load of "slow" blocks inside the init.
  holdInit();
  Post("slowload", "slow", "sleep", "0");
  // The gate opens only once the init is really running, so a load is in progress at that moment.
  ASSERT_TRUE(WaitUntil([&] { return initEntered() != 0; }));

  // The counter may include pushes from earlier tests, so progress is measured from here.
  const int started = pushesStarted();
  openGate();
  ASSERT_TRUE(WaitUntil([&] { return pushesStarted() > started; }));
  // Once the push has started, 100 ms gives it time to arrive if nothing held it; only the first
  // answer may be there.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Responses::For("during").size(), 1u) << "a push went through during a load";

  // Ending the load lets the held push through and lets the slow request finish.
  releaseInit();
  EXPECT_EQ(Results(Responses::WaitFor("during", 2)), (Results16{u"pushing 1", u"message 1"}));
  EXPECT_EQ(Results(Responses::WaitFor("slowload", 1)), Results16{u"slept"});
}

// A push held on its way (as one waiting for room in the answer queue) holds up no other
// plugin: its load, its own push from inside the load, and its call all go through meanwhile.
// Runs in a process of its own, so that the plugin is loaded while the push is held.
std::atomic<bool> g_pushHeld{false};
// Raised by the scenario once the other plugin has answered; until then HoldingCallback keeps
// spinning.
std::atomic<bool> g_pushReleased{false};

// Installed as the core's response callback. Only the first pushed message for "held" blocks
// inside delivery, after raising g_pushHeld, until g_pushReleased is set. Every result, including
// the held one, is then recorded as usual.
void HoldingCallback(const char* uid, const char16_t* result) {
  if (std::string(uid) == "held" && std::u16string(result) == u"message 1") {
    g_pushHeld = true;
    while (!g_pushReleased) std::this_thread::sleep_for(1ms);
  }
  Responses::Callback(uid, result);
}

// Returns an empty string on success and a reason otherwise, as EXPECT_IN_FRESH_PROCESS expects.
std::string HeldPushScenario() {
  coretest::StartHostLog();
  coretest::StartCore();
  // The callback is set before any post, so the very first push goes through the hold.
  g_coreResponseCallback = &HoldingCallback;
  Post("held", "pusher", "push", "held|1|0");
  if (!WaitUntil([] { return g_pushHeld.load(); })) return "the push never arrived";
  Post("meanwhile", "slow", "sleep", "0");  // loads "slow", which pushes from its PlnSetParam
  // The other plugin's load, its push from PlnSetParam and its answer must all get through while
  // the push is still held.
  const Results16 answer = Results(Responses::WaitFor("meanwhile", 1));
  // The hold is released before the result is judged, so the held thread is never left spinning.
  g_pushReleased = true;
  if (answer != Results16{u"slept"}) return "another plugin waited for the held push";
  Results16 held = Results(Responses::WaitFor("held", 2));
  // The answer and the held message come from different threads in either order, hence the sort.
  std::sort(held.begin(), held.end());
  if (held != (Results16{u"message 1", u"pushing 1"})) return "the held push was lost";
  return {};
}

TEST(HeldPush, HoldsUpNoOtherPlugin) { EXPECT_IN_FRESH_PROCESS(HeldPushScenario); }

// After OrvCoreUnInitialize nothing reaches the shell; plugins may still push, and the process
// goes on. Runs in a process of its own, because closing the core is for good.
std::string ClosedCoreScenario() {
  coretest::StartHostLog();
  coretest::StartCore();
  g_coreResponseCallback = &Responses::Callback;
  auto openGate = PluginExport<void (*)()>("pusher", "PusherOpenGate");
  auto pushesDone = PluginExport<int (*)()>("pusher", "PusherPushesDone");
  if (!openGate || !pushesDone) return "pusher exports missing";

  // The answer "pushing 3" comes back at once, while the plugin's three pushes wait at the gate.
  Post("late", "pusher", "push", "late|3|1");
  if (Results(Responses::WaitFor("late", 1)) != Results16{u"pushing 3"}) return "no first answer";
  // Closing must return 1 and empty the global response slot.
  if (OrvCoreUnInitialize() != 1) return "OrvCoreUnInitialize did not return 1";
  if (g_coreResponseCallback.load() != nullptr) return "response slot not emptied";

  // The gate opens only after closing, so all three pushes meet a closed core.
  openGate();
  // PusherPushesDone reaching 3 shows that each push call returned instead of blocking.
  if (!WaitUntil([&] { return pushesDone() == 3; })) return "the plugin's pushes did not return";
  // Only the one answer from before closing may have been recorded.
  if (Responses::Total() != 1) return "a push after OrvCoreUnInitialize was delivered";

  // Even with a callback in the slot again, the closed core sends no answer of its own; pushes
  // still pass through the forwarding function.
  g_coreResponseCallback = &Responses::Callback;
  // Pushes still pass through, so "message 1" arrives, but the task's own answer "pushed" must
  // not.
  Post("after", "pusher", "pushnow", "after|1");
  if (Results(Responses::WaitFor("after", 1)) != Results16{u"message 1"}) return "push lost";
  const std::u16string args = u"x";
  // A post is still accepted with a return of 1, yet no answer for "closed" may come.
  if (OrvCorePostRequest(args.c_str(), "closed", "echo", "echo") != 1) return "post refused";
  // The 300 ms pause gives any answer that was wrongly sent time to show.
  std::this_thread::sleep_for(300ms);
  if (Responses::For("after").size() != 1) return "a task answered after OrvCoreUnInitialize";
  if (!Responses::For("closed").empty()) return "a task answered after OrvCoreUnInitialize";
  return {};
}

TEST(ClosedCore, DropsAnswersAndPushesAndLivesOn) { EXPECT_IN_FRESH_PROCESS(ClosedCoreScenario); }

}  // namespace
