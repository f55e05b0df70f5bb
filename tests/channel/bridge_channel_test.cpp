// The program's end of the bridge's channel, driven from the web process's end of a real
// socketpair: requests reach the sink, answers leave in order within the bounds, a malformed
// frame cuts the channel off, a closed channel leaves no writer waiting.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../shell/log_capture.h"
#include "channel/answer_queue.h"
#include "channel/channel_registry.h"
#include "channel/frame.h"
#include "channel/page_channel.h"
#include "platform/work_pool.h"
#include "support/wait_until.h"

namespace {

using namespace Orv::Channel;

std::mutex g_lock;
std::vector<std::string> g_requests;

void Sink(const std::string& uid, const std::string& pluginKey, const std::string& actionKey,
          std::string_view args) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_requests.push_back(uid + "|" + pluginKey + "|" + actionKey + "|" + std::string(args));
}

// Cookies join the requests' record, so the test sees the order the reader took them in.
void CookieSink(const std::string& processId, const std::string& url, const std::string& assigned) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_requests.push_back("cookie|" + processId + "|" + url + "|" + assigned);
}

std::vector<std::string> Requests() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_requests;
}

void Send(int fd, const std::string& bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Reads frames from the web process's end until `count` answers arrived (or it closed).
std::vector<std::string> ReadAnswers(int fd, FrameReader& reader, size_t count) {
  std::vector<std::string> answers;
  while (answers.size() < count) {
    Frame frame;
    const FrameReader::Status status = reader.Next(frame);
    if (status == FrameReader::Status::kFrame) {
      answers.push_back(std::string(frame.fields[0]) + "=" + std::string(frame.fields[1]));
      continue;
    }
    if (status == FrameReader::Status::kBroken) break;
    char* space = reader.Space(65536);
    const ssize_t n = recv(fd, space, reader.SpaceSize(), 0);
    if (n <= 0) break;
    reader.Commit(static_cast<size_t>(n));
  }
  return answers;
}

std::string Raw(uint32_t length, const std::string& body) {
  std::string bytes(4, '\0');
  memcpy(bytes.data(), &length, 4);
  return bytes + body;
}

// A page's cookie assignment is taken before any request it made later is handed on.
TEST(BridgeChannelTest, RequestsAndCookiesArriveWholeAndInOrderInAnyPieces) {
  g_requests.clear();
  int web = -1, webAck = -1;
  auto channel = OpenChannel({&Sink, &CookieSink}, &web, &webAck);
  ASSERT_TRUE(channel);
  std::string bytes;
  AppendCookie(bytes, "p1", "orva://app/a.html", "c=1");
  AppendRequest(bytes, "u1", "echo", "echo", std::string("a\0b", 3));
  AppendCookie(bytes, "p1", "orva://app/a.html", "c=2; max-age=60");
  AppendRequest(bytes, "u2", "p", "a", std::string(size_t{3} << 20, 'x'));
  for (size_t at = 0; at < bytes.size(); at += 4093) {
    Send(web, bytes.substr(at, 4093));
  }
  ASSERT_TRUE(WaitUntil([] { return Requests().size() == 4; }));
  const std::vector<std::string> expected = {
      "cookie|p1|orva://app/a.html|c=1", "u1|echo|echo|" + std::string("a\0b", 3),
      "cookie|p1|orva://app/a.html|c=2; max-age=60", "u2|p|a|" + std::string(size_t{3} << 20, 'x')};
  EXPECT_TRUE(Requests() == expected);
  close(web);
  close(webAck);
  EXPECT_TRUE(WaitUntil([&] { return !ChannelOpen(*channel); }));
}

TEST(BridgeChannelTest, AMalformedFrameCutsTheChannelOffAndIsLogged) {
  LogCapture log;
  const std::string cases[] = {
      Raw(0, ""),
      Raw((1u << 30) + 1, "\x01"),
      Raw(1, "\x09"),
      Raw(9, std::string("\x02\x00\x00\x00\x00\x00\x00\x00\x00", 9)),  // an answer, wrong way
      Raw(5, std::string("\x01\x09\x00\x00\x00", 5)),
  };
  for (const std::string& malformed : cases) {
    g_requests.clear();
    int web = -1, webAck = -1;
    auto channel = OpenChannel({&Sink, nullptr}, &web, &webAck);
    ASSERT_TRUE(channel);
    std::string bytes;
    AppendRequest(bytes, "before", "echo", "echo", "");
    Send(web, bytes + malformed);
    char byte;
    EXPECT_EQ(recv(web, &byte, 1, 0), 0) << "the program's end stays open";
    EXPECT_TRUE(WaitUntil([&] { return !ChannelOpen(*channel); }));
    EXPECT_EQ(Requests(), std::vector<std::string>{"before|echo|echo|"});
    close(web);
    close(webAck);
  }
  EXPECT_NE(log.Text().find("a web process sent a malformed frame; its channel is cut off"),
            std::string::npos)
      << log.Text();
}

TEST(BridgeChannelTest, AnswersLeaveInOrderWithinTheBoundsAndAcknowledgementsLetMoreGo) {
  int web = -1, webAck = -1;
  auto channel = OpenChannel({&Sink, nullptr}, &web, &webAck);
  ASSERT_TRUE(channel);
  SetResponseTarget(channel);  // this thread is the main thread from now on
  const size_t total = kPendingMessages + kInFlightMessages + 1000;
  std::thread pusher([total] {
    for (size_t i = 0; i < total; ++i) PushResponse("u", std::to_string(i));
  });
  FrameReader reader;
  std::vector<std::string> answers = ReadAnswers(web, reader, kInFlightMessages);
  ASSERT_EQ(answers.size(), kInFlightMessages);
  // Without an acknowledgement nothing more leaves, and the queue behind stays bounded.
  ASSERT_TRUE(WaitUntil([] { return CountResponses().pending == kPendingMessages; }));
  EXPECT_EQ(CountResponses().inFlight, kInFlightMessages);
  pollfd more{web, POLLIN, 0};
  EXPECT_EQ(poll(&more, 1, 0), 0) << "an answer beyond the bound was written";
  // With the queue full the reader takes no requests; they wait in the socket.
  g_requests.clear();
  std::string request;
  AppendRequest(request, "while full", "echo", "echo", "");
  Send(web, request);
  EXPECT_FALSE(WaitUntil([] { return !Requests().empty(); }, std::chrono::milliseconds(200)));
  size_t bytes = 0;
  for (const std::string& answer : answers) bytes += answer.size() - 1;
  std::string ack;
  AppendAck(ack, kInFlightMessages, bytes);
  Send(webAck, ack);
  while (answers.size() < total) {
    std::vector<std::string> next =
        ReadAnswers(web, reader, std::min(kInFlightMessages, total - answers.size()));
    ASSERT_FALSE(next.empty());
    bytes = 0;
    for (const std::string& answer : next) bytes += answer.size() - 1;
    answers.insert(answers.end(), next.begin(), next.end());
    ack.clear();
    AppendAck(ack, static_cast<uint32_t>(next.size()), bytes);
    Send(webAck, ack);
  }
  pusher.join();
  for (size_t i = 0; i < total; ++i) ASSERT_EQ(answers[i], "u=" + std::to_string(i));
  EXPECT_TRUE(WaitUntil([] { return Requests().size() == 1; }));
  close(web);
  close(webAck);
}

// Long results leave from their own strings beside the frames of short ones: every answer
// arrives byte-exact and in order.
TEST(BridgeChannelTest, LongAnswersArriveByteExactAmongShortOnes) {
  int web = -1, webAck = -1;
  auto channel = OpenChannel({&Sink, nullptr}, &web, &webAck);
  ASSERT_TRUE(channel);
  SetResponseTarget(channel);
  // ASCII, two-, three- and four-byte UTF-8 (a surrogate pair in UTF-16), and a NUL.
  const std::string piece = std::string("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z") + '\0';
  std::vector<std::string> sent;
  for (size_t size :
       {size_t{1}, size_t{262143}, size_t{262144}, size_t{1048577}, size_t{5} << 20}) {
    std::string text;
    while (text.size() < size) text += piece;
    sent.push_back(text.substr(0, size));
    sent.push_back("short " + std::to_string(size));
  }
  std::thread pusher([&sent] {
    for (size_t i = 0; i < sent.size(); ++i) PushResponse("u" + std::to_string(i), sent[i]);
  });
  FrameReader reader;
  const std::vector<std::string> answers = ReadAnswers(web, reader, sent.size());
  pusher.join();
  ASSERT_EQ(answers.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_TRUE(answers[i] == "u" + std::to_string(i) + "=" + sent[i]) << "answer " << i;
  }
  SetResponseTarget(nullptr);
  close(web);
  close(webAck);
}

TEST(BridgeChannelTest, AClosedChannelDropsItsQueueAndLeavesNoPusherWaiting) {
  int web = -1, webAck = -1;
  auto channel = OpenChannel({&Sink, nullptr}, &web, &webAck);
  ASSERT_TRUE(channel);
  SetResponseTarget(channel);
  std::thread pusher([] {
    for (size_t i = 0; i < 4 * kPendingMessages; ++i) PushResponse("u", "x");
  });
  ASSERT_TRUE(WaitUntil([] { return CountResponses().pending == kPendingMessages; }));
  close(web);  // the web process is gone
  close(webAck);
  pusher.join();
  EXPECT_EQ(CountResponses().pending, 0u);
  EXPECT_FALSE(ChannelOpen(*channel));
}

// The process's resident memory, in bytes.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A web process that announces more than it sends costs the program what it sent, not what it
// announced; on the acknowledgements' socket such a header cuts the channel off at once.
TEST(BridgeChannelTest, AnAnnouncedGibibyteCostsOnlyWhatArrives) {
  g_requests.clear();
  int web = -1, webAck = -1;
  auto channel = OpenChannel({&Sink, nullptr}, &web, &webAck);
  ASSERT_TRUE(channel);
  const size_t before = ResidentBytes();
  std::string bytes = Raw(kMaxFrameBytes, std::string(1, '\x01'));
  bytes += std::string(size_t{4} << 20, 'x');
  Send(web, bytes);
  // The reader has taken what was sent once the socket is empty again.
  ASSERT_TRUE(WaitUntil([&] {
    int queued = 0;
    return ioctl(web, TIOCOUTQ, &queued) == 0 && queued == 0;
  }));
  EXPECT_LT(ResidentBytes(), before + (size_t{64} << 20));
  EXPECT_TRUE(ChannelOpen(*channel));
  Send(webAck, Raw(kMaxFrameBytes, std::string(1, '\x03')));
  EXPECT_TRUE(WaitUntil([&] { return !ChannelOpen(*channel); }));
  EXPECT_TRUE(Requests().empty());
  close(web);
  close(webAck);
}

// One live channel per page: a web process that asks again and again with fresh tokens costs the
// program one channel; a channel whose reader ended is gone with its descriptors.
TEST(BridgeChannelTest, APageHoldsOneChannelAndEndedChannelsLeaveNoDescriptor) {
  const size_t before = OpenDescriptors();
  int page = 0, popup = 0;
  std::vector<std::weak_ptr<PageChannel>> opened;
  {
    ChannelRegistry registry;
    std::vector<int> webEnds;  // a hostile process keeps every end it gets
    for (int ask = 0; ask < 300; ++ask) {
      int web = -1, webAck = -1;
      int tied[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, tied), 0);
      auto channel = registry.Open(&page, "token" + std::to_string(ask), {&Sink, nullptr}, &web,
                                   &webAck, tied[0]);
      ASSERT_TRUE(channel);
      opened.push_back(channel);
      webEnds.insert(webEnds.end(), {web, webAck, tied[1]});
    }
    // Each replaced channel ended, its tied socket too, and nothing holds them any more.
    ASSERT_TRUE(WaitUntil([&] {
      return std::count_if(opened.begin(), opened.end(),
                           [](const auto& known) { return !known.expired(); }) == 1;
    }));
    EXPECT_EQ(registry.OpenCount(), 1u);
    EXPECT_EQ(registry.Of(&page), opened.back().lock());
    for (size_t i = 0; i < webEnds.size(); i += 3) {
      char byte;
      EXPECT_EQ(recv(webEnds[i + 2], &byte, 1, MSG_DONTWAIT), i + 3 < webEnds.size() ? 0 : -1)
          << "ask " << i / 3;
    }
    // Pages of one process share its channel: one leaving keeps it for the other.
    auto shared = registry.Join(&popup, "token299");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared, registry.Of(&page));
    registry.Forget(&page);
    EXPECT_TRUE(ChannelOpen(*shared));
    // The web process closing its ends ends the channel: it is forgotten.
    for (int end : webEnds) close(end);
    ASSERT_TRUE(WaitUntil([&] { return !ChannelOpen(*shared); }));
    shared.reset();
    ASSERT_TRUE(WaitUntil([&] { return opened.back().expired(); }));
    EXPECT_FALSE(registry.Of(&popup));
    EXPECT_EQ(registry.OpenCount(), 0u);
  }
  // The last holder may still be closing them.
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == before; })) << OpenDescriptors();
}

}  // namespace

// A sink that calls plugins the program's way, through the work pool: each request becomes an
// item that notes the thread it ran on; "block" waits until the gate opens.
struct Calls {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  bool blocking = false;
  std::vector<std::string> ran;  // uid@thread name
};
Calls g_calls;

void CallSink(const std::string& uid, const std::string&, const std::string&, std::string_view) {
  platform::QueueWorkItem(
      [](void* context) {
        std::unique_ptr<std::string> call(static_cast<std::string*>(context));
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::unique_lock<std::mutex> guard(g_calls.lock);
        if (*call == "block") {
          g_calls.blocking = true;
          g_calls.opened.wait(guard, [] { return g_calls.open; });
        }
        g_calls.ran.push_back(*call + "@" + name);
      },
      new std::string(uid), [](void* context) { delete static_cast<std::string*>(context); });
}

std::vector<std::string> CallsRan() {
  std::lock_guard<std::mutex> guard(g_calls.lock);
  return g_calls.ran;
}

// A lone request's call runs on the channel's own thread, saving the hand-over to a worker; one
// that blocks there stops neither the reading nor the requests after it, which go to the pool
// while it blocks, and it is still answered once it lets go.
TEST(BridgeChannelTest, ALoneRequestRunsOnTheReaderAndOneThatBlocksThereStopsNothing) {
  int web = -1, webAck = -1;
  auto channel = OpenChannel({&CallSink, nullptr}, &web, &webAck);
  ASSERT_TRUE(channel);
  auto send = [&](const std::string& uid) {
    std::string bytes;
    AppendRequest(bytes, uid, "p", "a", "");
    Send(web, bytes);
  };
  send("first");
  ASSERT_TRUE(WaitUntil([] { return CallsRan().size() == 1; }));
  EXPECT_EQ(CallsRan()[0], "first@orv-channel");
  send("block");
  ASSERT_TRUE(WaitUntil([] {
    std::lock_guard<std::mutex> guard(g_calls.lock);
    return g_calls.blocking;
  }));
  for (const char* uid : {"after1", "after2", "after3"}) {
    send(uid);
    ASSERT_TRUE(WaitUntil([&] {
      const auto ran = CallsRan();
      return std::any_of(ran.begin(), ran.end(),
                         [&](const std::string& call) { return call.rfind(uid, 0) == 0; });
    })) << uid
        << " waited behind the blocked call";
  }
  for (const std::string& call : CallsRan()) {
    if (call.rfind("after", 0) == 0) {
      EXPECT_EQ(call.find("@orv-channel"), std::string::npos)
          << call << ": while one channel thread is held up, the other runs no call itself";
    }
  }
  {
    std::lock_guard<std::mutex> guard(g_calls.lock);
    g_calls.open = true;
    g_calls.opened.notify_all();
  }
  ASSERT_TRUE(WaitUntil([] {
    const auto ran = CallsRan();
    return std::find(ran.begin(), ran.end(), "block@orv-channel") != ran.end();
  }));
  // The pool is idle again (the workers that ran the others are done).
  ASSERT_TRUE(WaitUntil([] { return platform::SharedWorkPool().Counts().running == 0; }));
  send("last");
  ASSERT_TRUE(WaitUntil([] { return CallsRan().size() == 6; }));
  EXPECT_EQ(CallsRan().back(), "last@orv-channel");
  close(web);
  close(webAck);
  EXPECT_TRUE(WaitUntil([&] { return !ChannelOpen(*channel); }));
}
