// Page requests through the core's plain functions to real plugins, and the replies.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "core/orv_core_api.h"
#include "core/orv_core_pln_manager.h"
#include "core_test_support.h"
#include "platform/program_folder.h"

namespace {

using coretest::Responses;
using coretest::Results;

// The exact reply texts the core sends for a plugin that cannot be loaded and for any other plugin
// failure, kept as the core spells them.
constexpr char16_t kInternalErr[] = u"OnTaskAction InteralErr。";
constexpr char16_t kOtherErr[] = u"OnTaskAction other Err。";

class Dispatch : public coretest::CoreTest {
 protected:
  // Posts one request and waits for its single reply.
  static std::u16string Ask(const std::string& uid, const std::string& key,
                            const std::string& action, const std::u16string& args = u"") {
    // A return of 1 means the request was accepted. The reply arrives on another thread through
    // the collector, so WaitFor blocks for up to its default 20 seconds.
    EXPECT_EQ(OrvCorePostRequest(args.c_str(), uid.c_str(), key.c_str(), action.c_str()), 1);
    const auto replies = Responses::WaitFor(uid, 1);
    EXPECT_EQ(replies.size(), 1u) << uid;
    // A placeholder keeps the later comparison failing readably instead of reading from an empty
    // vector.
    return replies.empty() ? u"<no reply>" : replies.front().result;
  }
  static std::string NextUid() {
    static std::atomic<int> next{0};
    // The atomic counter gives each call a distinct uid, so the replies of different cases never
    // mix in the shared collector.
    return "dispatch-" + std::to_string(++next);
  }
};

TEST_F(Dispatch, PluginAnswerReachesTheResponseCallbackUnderItsUid) {
  // The text mixes Chinese characters, a surrogate pair and a symbol, so the echo checks that
  // UTF-16 comes back unchanged.
  const std::u16string args = u"你好, \U0001F600 ✓";
  EXPECT_EQ(Ask("echo-1", "echo", "echo", args), args);
  EXPECT_EQ(Ask("echo-2", "echo", "echo", u""), u"");
}

TEST_F(Dispatch, RequestsRunOnPoolThreads) {
  const std::string own = std::to_string(gettid());
  const std::u16string thread = Ask(NextUid(), "echo", "thread");
  EXPECT_FALSE(thread.empty());
  // The "thread" action answers with the id of the thread it runs on. A value different from this
  // thread's id shows the request ran elsewhere.
  EXPECT_NE(thread, std::u16string(own.begin(), own.end()));
}

// Keys that cannot name a loadable file (missing, not a library, empty, "..", or containing a
// slash or backslash) give the internal-error reply. Libraries lacking an entry point, and plugins
// that throw, give the other-error reply. A negative or zero length gives an empty answer, and an
// answer holding a NUL ends at it.
TEST_F(Dispatch, RepliesForEveryKindOfFailureAndOddAnswer) {
  struct Case {
    const char* key;
    const char* action;
    std::u16string reply;
  } cases[] = {
      {"missing", "echo", kInternalErr},  // no such file
      {"notlib", "echo", kInternalErr},   // a file that is not a shared library
      {"", "echo", kInternalErr},        {"..", "echo", kInternalErr},
      {"a/b", "echo", kInternalErr},     {"a\\b", "echo", kInternalErr},
      {"noinit", "echo", kOtherErr},  // a shared library without the entry points
      {"noprocess", "echo", kOtherErr},  {"nosetparam", "echo", kOtherErr},
      {"unruly", "throw", kOtherErr},    {"unruly", "throwint", kOtherErr},
      {"unruly", "negative", u""},       {"unruly", "zero", u""},
      {"unruly", "huge", u"abc"},        {"unruly", "nul", u"ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ask(NextUid(), c.key, c.action), c.reply) << c.key << " " << c.action;
  }
}

TEST_F(Dispatch, FailuresAreLoggedWithTheirCause) {
  const std::string missing = coretest::PluginFile("missing");
  Ask("log-missing", "missing", "echo");
  Ask("log-noprocess", "noprocess", "act");
  Ask("log-noinit", "noinit", "act");
  const std::string log = coretest::HostLogText();
  // The loader's own words name the file and the symbol.
  EXPECT_NE(log.find(":ERROR:OrvCorePlnManager.cpp(105)] SYMBOL_INIT Fail:" +
                     coretest::PluginFile("noinit") + ": undefined symbol: PlnInitiliaze\n"),
            std::string::npos)
      << log;
  // A missing file is logged by the core with the loader's text, which names the full plugin path.
  EXPECT_NE(log.find(":ERROR:OrvCore.cpp(108)] 【OrvCore::OnTaskAction】 interalErr:Could not "
                     "load dynamic library " +
                     missing),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find(":ERROR:OrvCorePlnManager.cpp(170)] SYMBOL_PROCMESSAGE Fail:" +
               coretest::PluginFile("noprocess") + ": undefined symbol: PlnOnProcessMessage\n"),
      std::string::npos)
      << log;
  // The record carries the uid, the resolved plugin path and the action, so a failure can be
  // traced to its request.
  EXPECT_NE(log.find(":ERROR:OrvCore.cpp(114)] 【OrvCore::OnTaskAction】 other "
                     "Err。msgId:log-noprocess, pluginkey: " +
                     coretest::PluginFile("noprocess") + ", actionKey: act"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(":ERROR:OrvCore.cpp(115)] 【OrvCore::OnTaskAction】last error： "),
            std::string::npos);
}

// A page chooses uid, pluginKey and actionKey; whatever they hold, the log keeps one record per
// line and nothing in them reads as a line of its own.
TEST_F(Dispatch, KeysHoldingLineBreaksCannotForgeLogLines) {
  // The forged text opens with a line break, imitates a log record's prefix and ends in CR LF. It
  // is placed in the uid, the action and the key.
  const std::string forged = "\n[1217/000000:FATAL:forged.cpp(1)] forged\r\n";
  Ask("forge-uid" + forged, "noprocess", "act" + forged);
  Ask("forge-key" + forged, "bad" + forged, "act");
  const std::string log = coretest::HostLogText();
  // The forged prefix can only be found after a raw line break. The record must instead hold \n
  // and \r as escaped backslash sequences.
  EXPECT_EQ(log.find("\n[1217/000000:FATAL:forged.cpp(1)]"), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  EXPECT_NE(log.find("msgId:forge-uid\\n[1217/000000:FATAL:forged.cpp(1)] forged\\r\\n"),
            std::string::npos)
      << log;
}

// The loader's text names a long path and then the symbol; the log keeps all of it.
TEST_F(Dispatch, ALoadFailureReachesTheLogWhole) {
  EXPECT_EQ(Ask("log-headeronly", "headeronly", "act"), kInternalErr);
  const std::string log = coretest::HostLogText();
  EXPECT_NE(log.find(":ERROR:OrvCore.cpp(108)] 【OrvCore::OnTaskAction】 interalErr:Could not "
                     "load dynamic library " +
                     coretest::PluginFile("headeronly") +
                     ".  System Error: " + coretest::PluginFile("headeronly") +
                     ": undefined symbol: g_pfnPlnExecCallback\n"),
            std::string::npos)
      << log;
}

// Four threads post 200 requests under the same uid, interleaved: thread t posts t, t+4 and so on,
// so each number from 0 to 199 is sent once. The set of echoed numbers shows that no answer was
// lost or duplicated even though all share one uid.
TEST_F(Dispatch, ManyRequestsOfOneUidEachGetTheirAnswer) {
  constexpr int kRequests = 200;
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([t] {
      for (int i = t; i < kRequests; i += 4) {
        const std::string n = std::to_string(i);
        OrvCorePostRequest(std::u16string(n.begin(), n.end()).c_str(), "same", "echo", "echo");
      }
    });
  }
  for (auto& p : posters) p.join();
  const auto replies = Responses::WaitFor("same", kRequests);
  std::set<std::u16string> seen;
  for (const auto& r : replies) seen.insert(r.result);
  ASSERT_EQ(replies.size(), size_t{kRequests});
  EXPECT_EQ(seen.size(), size_t{kRequests});
  EXPECT_TRUE(seen.count(u"0") && seen.count(u"199"));
}

// One MsgSize unit is 1,048,576 code units, so the capacity shows the unit size.
TEST_F(Dispatch, BufferHoldsMsgSizeUnitsOfCodeUnits) {
  // shell.ini beside the test program sets MsgSize=1.
  EXPECT_EQ(Orv::Core::OrvCorePlnManager::GetInstance()->answerBufferChars(), size_t{1048576});
}

TEST_F(Dispatch, AnswerMayFillTheWholeBufferButTheTerminatorStaysInside) {
  const size_t capacity = Orv::Core::OrvCorePlnManager::GetInstance()->answerBufferChars();
  const std::string below = std::to_string(capacity - 1);
  const std::string full = std::to_string(capacity);
  // Asking "fill" for capacity minus one characters fills all but the terminator slot. Asking for
  // the full capacity is cut to the same length, and every character is 'x'.
  const auto whole = Ask(NextUid(), "unruly", "fill", std::u16string(below.begin(), below.end()));
  EXPECT_EQ(whole.size(), capacity - 1);
  const auto cut = Ask(NextUid(), "unruly", "fill", std::u16string(full.begin(), full.end()));
  EXPECT_EQ(cut.size(), capacity - 1);
  EXPECT_EQ(std::count(cut.begin(), cut.end(), u'x'), static_cast<long>(capacity - 1));
}

// The synchronous road, as the shell takes it for "waveform"/"setplayvol".
class SendRequest : public coretest::CoreTest {
 protected:
  struct Sent {
    int result;
    int length;
    std::u16string answer;
  };
  // The caller's buffer is exactly 131,070 bytes, so a write past it is caught.
  static Sent Send(const char* key, const char* action, const std::u16string& args) {
    // Sized exactly 65,535 code units, so writing past the caller's buffer lands outside the
    // vector.
    std::vector<char> bytes(kSendRequestBufferChars * sizeof(char16_t));
    char* buffer = bytes.data();
    // -7 is a sentinel, so a length left unwritten is seen.
    int length = -7;
    const int result = OrvCoreSendRequest(args.c_str(), &buffer, "sync", key, action, &length);
    // A negative length is treated as zero characters to copy.
    std::u16string answer(std::max(length, 0), u'\0');
    std::copy_n(bytes.data(), answer.size() * sizeof(char16_t),
                reinterpret_cast<char*>(answer.data()));
    return {result, length, answer};
  }
};

TEST_F(SendRequest, RunsThePluginOnTheCallingThreadAndReturnsItsAnswer) {
  const std::string tid = std::to_string(gettid());
  const Sent sent = Send("waveform", "setplayvol", u"50");
  const std::u16string expected = u"volume=50;thread=" + std::u16string(tid.begin(), tid.end());
  EXPECT_EQ(sent.result, 1);
  EXPECT_EQ(sent.answer, expected);
  EXPECT_EQ(sent.length, static_cast<int>(expected.size()));
  EXPECT_EQ(Send("waveform", "getplayvol", u"").answer, u"50");
  // Synchronous answers go only to the caller, so no response is collected under "sync".
  EXPECT_EQ(coretest::Responses::For("sync").size(), 0u);  // nothing goes to the callback
}

TEST_F(SendRequest, FailureGivesAnEmptyAnswer) {
  // Load failures and missing entry points still return 1, but the length written is 0.
  for (const char* key : {"missing", "notlib", "..", "a/b", "noprocess", "nosetparam"}) {
    const Sent sent = Send(key, "setplayvol", u"1");
    EXPECT_EQ(sent.result, 1) << key;
    EXPECT_EQ(sent.length, 0) << key;
  }
  const Sent thrown = Send("unruly", "throw", u"");
  EXPECT_EQ(thrown.length, 0);
  EXPECT_NE(coretest::HostLogText().find(":ERROR:OrvCore.cpp(137)] OrvCore::SynNotify 调用出错。"),
            std::string::npos);
}

// 70000 exceeds the 65,535 code units of room, so the answer is cut to fit. 32,768 pairs would be
// cut at 65,535 units, leaving a lone high surrogate, so the cut falls at 65,534 and the answer
// ends on the low surrogate 0xDE00. Exactly 65,535 units fit whole.
TEST_F(SendRequest, LongAnswerIsCutToTheCallersBuffer) {
  const Sent longer = Send("unruly", "fill", u"70000");
  EXPECT_EQ(longer.length, kSendRequestBufferChars);
  EXPECT_EQ(longer.answer, std::u16string(kSendRequestBufferChars, u'x'));
  // 32,768 pairs are 65,536 code units: the cut must not leave half a pair.
  const Sent pairs = Send("unruly", "fillpairs", u"32768");
  EXPECT_EQ(pairs.length, kSendRequestBufferChars - 1);
  EXPECT_EQ(pairs.answer.back(), char16_t{0xDE00});
  EXPECT_EQ(Send("unruly", "fill", u"65535").length, kSendRequestBufferChars);
}

// A null buffer pointer still sets the length to 0, and the plugin still sets the volume to 30.
// With a null length, the volume still becomes 31. Posting with null args, uid and action gets a
// reply under the empty uid.
TEST_F(SendRequest, MissingBufferOrLengthWritesNothingButStillRunsThePlugin) {
  int length = -7;
  EXPECT_EQ(OrvCoreSendRequest(u"30", nullptr, "sync", "waveform", "setplayvol", &length), 1);
  EXPECT_EQ(length, 0);
  char* none = nullptr;
  EXPECT_EQ(OrvCoreSendRequest(u"31", &none, "sync", "waveform", "setplayvol", nullptr), 1);
  EXPECT_EQ(Send("waveform", "getplayvol", u"").answer, u"31");
  EXPECT_EQ(OrvCorePostRequest(nullptr, nullptr, "echo", nullptr), 1);
  EXPECT_EQ(Results(Responses::WaitFor("", 1)), std::vector<std::u16string>{u"unknown action"});
}

}  // namespace
