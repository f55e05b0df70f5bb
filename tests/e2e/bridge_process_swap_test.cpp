// Pages the engine puts in a web process of their own (Cross-Origin-Opener-Policy, a swap of
// process on navigation) still reach the plugins: each new process gets its channel, and what a
// page sent before the channel arrived goes once it does.
#include <gtest/gtest.h>

#include <signal.h>

#include "bridge_page_test.h"
#include "bridge_pages.h"
#include "harness.h"
#include "keys_dialogs/loopback_http_server.h"

namespace {

using e2e::HttpAnswer;
using e2e::LoopbackHttpServer;
using e2e::Program;

constexpr char kCoop[] = "Cross-Origin-Opener-Policy: same-origin";
constexpr char kCoep[] = "Cross-Origin-Embedder-Policy: require-corp";

// A page of the server: the bridge library inline, then `body`, at once (before any channel).
HttpAnswer ServerPage(const std::string& body, std::vector<std::string> headers) {
  HttpAnswer answer = HttpAnswer::Page(
      "<html><head><meta charset='utf-8'><script>" + bridge_pages::kLibrary +
      "</script><script>(async function() {\n" + body +
      "\n})().catch(function(e) { report('error', String(e)); });</script></head><body></body>"
      "</html>");
  answer.headers = std::move(headers);
  return answer;
}

class BridgeProcessSwapTest : public BridgePageTest {
 protected:
  void Start(const std::string& path) {
    folder_.WriteSettings(
        {{"HomeUrl", {{"URL", server_.Url(path)}}}, {"ShellConfig", {{"WindowMaximize", "0"}}}});
    program_ = std::make_unique<Program>(folder_, display_);
  }

  LoopbackHttpServer server_;
};

// The start page isolated, then the window's next pages, plain and isolated (with and without
// COEP) in turn: each goes to a process of its own, and each reaches the echo plugin.
TEST_F(BridgeProcessSwapTest, IsolatedPagesAndThoseAfterThemReachAPlugin) {
  struct Step {
    const char* name;
    std::vector<std::string> headers;
  };
  const std::vector<Step> steps = {{"coop", {kCoop}},       {"plain", {}},
                                   {"coop-again", {kCoop}}, {"coep", {kCoop, kCoep}},
                                   {"plain-again", {}},     {"coep-again", {kCoop, kCoep}}};
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string name = steps[i].name;
    std::string body = "report('" + name + "', await ask('" + name + "', 'echo', 'echo', '" + name +
                       " answered'));";
    if (i + 1 < steps.size())
      body += "\nlocation.href = '/" + std::string(steps[i + 1].name) + "';";
    server_.Serve("/" + name, ServerPage(body, steps[i].headers));
  }
  Start("/coop");
  for (const Step& step : steps) {
    ASSERT_EQ(Report(step.name), std::string(step.name) + " answered") << folder_.ProgramLog();
  }
  EXPECT_EQ(folder_.EngineLog().find("no channel to the program"), std::string::npos);
  EXPECT_EQ(folder_.ProgramLog().find("no channel to the program"), std::string::npos);
}

}  // namespace
