// The media road end to end: the web process's reads (media_road) answered by the program's
// service (media_read_service) over a real socketpair, from real keyed stores and local files.
#include "web_extension/media_road.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "../scheme/scheme_test_support.h"
#include "channel/frame.h"
#include "common/program_layout.h"
#include "scheme/media_read_service.h"
#include "scheme/rpk_password.h"
#include "scheme/scheme_worker.h"
#include "store_builder.h"

namespace {

using Orv::WebProcess::MediaPiece;
using Orv::WebProcess::ReadMedia;
constexpr size_t kChunk = Orv::Channel::kMediaChunkBytes;

class MediaRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    video_ = fixture::PatternBytes(2 * kChunk + 300, 5);
    program_.Package("app.wpk", {{"media\\clip.webm", video_}});
    program_.DataStore({{"media\\paper.wav", "RIFF-from-the-data-store"}});
    program_.WriteFile("local.webm", video_.substr(0, 1000));
    Orv::Adapter::SetRpkPwd(schemetest::kDataKey);
    settings_ = std::make_shared<Orv::Scheme::SchemeSettings>();
    settings_->layout = common::ProgramLayout::Of(program_.path());
    settings_->packageKey = schemetest::kPackageKey;
  }

  // A new road whose program end is served; the web end is the process's road from now on.
  void AttachServedRoad() {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ASSERT_TRUE(Orv::Scheme::ServeMediaReads(ends[0], settings_));
    Orv::WebProcess::AttachMediaRoad(ends[1]);
  }

  std::optional<MediaPiece> Read(const std::string& url, uint64_t offset, uint64_t length) {
    failure_.clear();
    return ReadMedia(url, offset, length, &failure_);
  }

  schemetest::ProgramFolder program_;
  std::shared_ptr<Orv::Scheme::SchemeSettings> settings_;
  std::string video_;
  std::string failure_;
};

constexpr char kClip[] = "orva://package/app.wpk/media/clip.webm";

TEST_F(MediaRoadTest, PiecesOfAStoreFileReadBackWhole) {
  AttachServedRoad();
  const auto size = Read(kClip, 0, 0);
  ASSERT_TRUE(size) << failure_;
  EXPECT_EQ(size->fileSize, video_.size());
  EXPECT_EQ(size->bytes, "");
  std::string whole;
  for (uint64_t at = 0; at < video_.size(); at += kChunk) {
    const auto piece = Read(kClip, at, kChunk);
    ASSERT_TRUE(piece) << failure_;
    whole += piece->bytes;
  }
  EXPECT_TRUE(whole == video_);
  struct Case {
    uint64_t offset, length;
    std::string expected;
  };
  const Case cases[] = {
      {kChunk - 6, 20, video_.substr(kChunk - 6, 20)},             // across two store chunks
      {10, 4 * kChunk, video_.substr(10, kChunk)},                 // at most one chunk's worth
      {video_.size() - 5, 100, video_.substr(video_.size() - 5)},  // up to the end
      {video_.size() + 7, 100, ""},                                // past the end
  };
  for (const Case& c : cases) {
    const auto piece = Read(kClip, c.offset, c.length);
    ASSERT_TRUE(piece) << c.offset << " " << failure_;
    EXPECT_EQ(piece->fileSize, video_.size());
    EXPECT_TRUE(piece->bytes == c.expected) << c.offset << "+" << c.length;
  }
}

TEST_F(MediaRoadTest, EveryRouteIsReadAndWhatIsMissingIsSaid) {
  AttachServedRoad();
  const auto data = Read("orva://package/app.wpk/media/paper.wav", 0, 100);
  ASSERT_TRUE(data) << failure_;
  EXPECT_EQ(data->bytes, "RIFF-from-the-data-store");
  const auto local = Read("orva://local?file=" + program_.File("local.webm"), 0, 5000);
  ASSERT_TRUE(local) << failure_;
  EXPECT_TRUE(local->bytes == video_.substr(0, 1000));
  EXPECT_FALSE(Read("orva://package/app.wpk/media/none.webm", 0, 10));
  EXPECT_EQ(failure_, "not found");
  EXPECT_FALSE(Read("orva://package/other.wpk/clip.webm", 0, 10));
  EXPECT_EQ(failure_, "not found");
  // The road stays usable after a failure.
  EXPECT_TRUE(Read(kClip, 0, 10));
}

// A player waits for each answer: the road's own thread reads the store, so a page request that
// holds the scheme worker does not hold the player.
TEST_F(MediaRoadTest, ReadsAreAnsweredWhileTheSchemeWorkerIsBusy) {
  AttachServedRoad();
  std::promise<void> holding;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Orv::Scheme::SchemeWorker::Get().Post([&holding, released] {
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();
  auto read = std::async(std::launch::async, [this] { return Read(kClip, kChunk, kChunk); });
  const bool answered = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(answered) << "the read waited for the scheme worker";
  const auto piece = read.get();
  ASSERT_TRUE(piece) << failure_;
  EXPECT_TRUE(piece->bytes == video_.substr(kChunk, kChunk));
}

TEST_F(MediaRoadTest, AMalformedFrameClosesTheRoad) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  ASSERT_TRUE(Orv::Scheme::ServeMediaReads(ends[0], settings_));
  std::string wrongWay;
  Orv::Channel::AppendAnswer(wrongWay, "uid", "result");
  ASSERT_EQ(send(ends[1], wrongWay.data(), wrongWay.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(wrongWay.size()));
  char byte;
  EXPECT_EQ(recv(ends[1], &byte, 1, 0), 0);  // the program closed its end
  close(ends[1]);
}

TEST_F(MediaRoadTest, AReadMadeBeforeTheRoadArrivesWaitsForIt) {
  // The road of an earlier test is cut first: its program end goes away.
  int dead[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, dead), 0);
  close(dead[0]);
  Orv::WebProcess::AttachMediaRoad(dead[1]);
  EXPECT_FALSE(Read(kClip, 0, 0));
  EXPECT_EQ(failure_, "the program closed the media road");
  auto waiting = std::async(std::launch::async, [&] {
    std::string failure;
    return ReadMedia(kClip, 0, 0, &failure);
  });
  AttachServedRoad();
  const auto read = waiting.get();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->fileSize, video_.size());
}

// Either end takes a header beyond what its frames can hold as the end of the road, at once,
// without waiting for (or making room for) the body it announces.
TEST_F(MediaRoadTest, AHeaderBeyondWhatAMediaFrameHoldsEndsTheRoadAtOnce) {
  auto header = [](uint32_t length, Orv::Channel::FrameKind kind) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &length, 4);
    return bytes + static_cast<char>(kind);
  };
  using Orv::Channel::FrameKind;
  using Orv::Channel::MaxFrameBytes;
  // The program's end: a read that announces a gibibyte, or a byte more than a read holds.
  for (uint32_t length :
       {uint32_t{1} << 30, static_cast<uint32_t>(MaxFrameBytes(FrameKind::kMediaRead) + 1)}) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ASSERT_TRUE(Orv::Scheme::ServeMediaReads(ends[0], settings_));
    const std::string bytes = header(length, FrameKind::kMediaRead);
    ASSERT_EQ(send(ends[1], bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    char byte;
    EXPECT_EQ(recv(ends[1], &byte, 1, 0), 0) << length;  // the program closed its end
    close(ends[1]);
  }
  // The web process's end: an answer that announces a gibibyte.
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  Orv::WebProcess::AttachMediaRoad(ends[1]);
  std::thread program([&] {
    char asked[256];
    (void)!recv(ends[0], asked, sizeof asked, 0);
    const std::string bytes = header(uint32_t{1} << 30, FrameKind::kMediaData);
    (void)!send(ends[0], bytes.data(), bytes.size(), MSG_NOSIGNAL);
  });
  EXPECT_FALSE(Read(kClip, 0, 10));
  EXPECT_EQ(failure_, "the program closed the media road");
  program.join();
  close(ends[0]);
}

}  // namespace
