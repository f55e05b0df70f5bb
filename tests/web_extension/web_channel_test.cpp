// The web process's end of the bridge's channel on a real socketpair and the thread's default
// main context: answers reach the page's callbacks in turns of the main loop, and a main loop
// run inside a callback delivers nothing until the turn it runs in has ended.
#include "web_extension/web_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "channel/frame.h"
#include "support/wait_until.h"

namespace {

using Orv::WebProcess::WebChannel;

int g_program = -1;  // the program's end
int g_depth = 0;     // deliveries under way
std::vector<std::string> g_delivered;
std::vector<bool> g_nestedTurnsDispatched;

void SendAnswer(const std::string& uid, const std::string& result) {
  std::string bytes;
  Orv::Channel::AppendAnswer(bytes, uid, result);
  ASSERT_EQ(send(g_program, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// The callback of "outer" gets the next answer sent and runs the main loop itself meanwhile, as
// a page's callback may through the engine.
void Deliver(std::string_view uid, const std::vector<std::string_view>& results) {
  ++g_depth;
  for (std::string_view result : results) {
    g_delivered.push_back(std::string(uid) + "=" + std::string(result) +
                          (g_depth > 1 ? " (nested)" : ""));
  }
  if (uid == "outer") {
    SendAnswer("inner", "2");
    for (int i = 0; i < 5; ++i) {
      g_nestedTurnsDispatched.push_back(g_main_context_iteration(nullptr, FALSE) != FALSE);
    }
  }
  --g_depth;
}

bool Iterate(const std::function<bool()>& done) {
  return WaitUntil([&] {
    g_main_context_iteration(nullptr, FALSE);
    return done();
  });
}

TEST(WebChannelTest, AMainLoopRunInsideACallbackDeliversNothingUntilItsTurnEnds) {
  int ends[2], ackEnds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ackEnds), 0);
  g_program = ends[0];
  {
    WebChannel channel(&Deliver);
    channel.Attach(ends[1], ackEnds[1]);
    SendAnswer("first", "0");
    ASSERT_TRUE(Iterate([] { return g_delivered.size() == 1; }));
    SendAnswer("outer", "1");
    ASSERT_TRUE(Iterate([] { return g_delivered.size() == 3; }));
    EXPECT_EQ(g_delivered, (std::vector<std::string>{"first=0", "outer=1", "inner=2"}));
    // The nested loop finds nothing of ours to run, at most a first turn that rests the channel
    // (it does not spin).
    ASSERT_EQ(g_nestedTurnsDispatched.size(), 5u);
    EXPECT_EQ(std::vector<bool>(g_nestedTurnsDispatched.begin() + 1, g_nestedTurnsDispatched.end()),
              std::vector<bool>(4, false));
    // Reading goes on as before once the turn ended.
    SendAnswer("after", "3");
    ASSERT_TRUE(Iterate([] { return g_delivered.size() == 4; }));
    EXPECT_EQ(g_delivered.back(), "after=3");
  }
  close(ends[0]);
  close(ackEnds[0]);
}

}  // namespace
