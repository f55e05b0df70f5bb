// The "orva" media source element in a real GStreamer pipeline (orvamediasrc in a URI bin !
// fakesink), without the engine: its reads go over a real socketpair to the program's media read
// service, which serves them from a real keyed store. Play, seek, end of stream and read errors.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../scheme/scheme_test_support.h"
#include "channel/frame.h"
#include "common/program_layout.h"
#include "scheme/media_read_service.h"
#include "scheme/rpk_password.h"
#include "store_builder.h"
#include "web_extension/media_road.h"
#include "web_extension/orva_media_source.h"

namespace {

constexpr size_t kChunk = Orv::Channel::kMediaChunkBytes;
constexpr char kClip[] = "orva://package/app.wpk/media/clip.webm";
// One deadline for every wait on the pipeline: generous, reached only when something hangs.
constexpr GstClockTime kDeadline = 60 * GST_SECOND;

// What the sink was handed: each buffer with the byte offset it starts at.
struct Received {
  std::mutex lock;
  std::vector<std::pair<guint64, std::string>> buffers;

  // The bytes from the last buffer that started at `offset` on.
  std::string From(guint64 offset) {
    std::lock_guard<std::mutex> hold(lock);
    std::string bytes;
    for (const auto& [at, data] : buffers) {
      if (at == offset) bytes.clear();
      bytes += data;
    }
    return bytes;
  }
};

void OnHandoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
  auto* received = static_cast<Received*>(data);
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
  std::lock_guard<std::mutex> hold(received->lock);
  received->buffers.emplace_back(GST_BUFFER_OFFSET(buffer),
                                 std::string(reinterpret_cast<const char*>(map.data), map.size));
  gst_buffer_unmap(buffer, &map);
}

// What the player puts the source in: a bin that holds the URL it made the source for.
struct UriBin {
  GstBin parent;
  gchar* uri;
};
struct UriBinClass {
  GstBinClass parent;
};
G_DEFINE_TYPE(UriBin, uri_bin, GST_TYPE_BIN)

void uri_bin_init(UriBin* self) { self->uri = nullptr; }

void UriBinSet(GObject* object, guint, const GValue* value, GParamSpec*) {
  auto* self = reinterpret_cast<UriBin*>(object);
  g_free(self->uri);
  self->uri = g_value_dup_string(value);
}

void UriBinGet(GObject* object, guint, GValue* value, GParamSpec*) {
  g_value_set_string(value, reinterpret_cast<UriBin*>(object)->uri);
}

void UriBinFinalize(GObject* object) {
  g_free(reinterpret_cast<UriBin*>(object)->uri);
  G_OBJECT_CLASS(uri_bin_parent_class)->finalize(object);
}

void uri_bin_class_init(UriBinClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = UriBinSet;
  object->get_property = UriBinGet;
  object->finalize = UriBinFinalize;
  g_object_class_install_property(
      object, 1, g_param_spec_string("uri", "URI", "The URL", nullptr, G_PARAM_READWRITE));
}

// Sits on the media road between the element and the program's service, passing every byte on
// and noting each read the element asks for: (offset, length).
class ReadsNoted {
 public:
  // Takes the element's end `web` and the service's end `program`.
  ReadsNoted(int web, int program) : web_(web), program_(program) {
    asks_ = std::thread([this] { PassAsks(); });
    answers_ = std::thread([this] { PassAnswers(); });
  }
  ~ReadsNoted() {
    shutdown(web_, SHUT_RDWR);
    shutdown(program_, SHUT_RDWR);
    asks_.join();
    answers_.join();
    close(web_);
    close(program_);
  }
  ReadsNoted(const ReadsNoted&) = delete;
  ReadsNoted& operator=(const ReadsNoted&) = delete;

  std::vector<std::pair<uint64_t, uint64_t>> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(reads_, {});
  }

 private:
  void PassAsks() {
    Orv::Channel::FrameReader reader({Orv::Channel::FrameKind::kMediaRead});
    for (;;) {
      char* space = reader.Space(4096);
      const ssize_t n = recv(web_, space, reader.SpaceSize(), 0);
      if (n <= 0) return;
      reader.Commit(static_cast<size_t>(n));
      Orv::Channel::Frame frame;
      while (reader.Next(frame) == Orv::Channel::FrameReader::Status::kFrame) {
        {
          std::lock_guard<std::mutex> hold(lock_);
          reads_.emplace_back(*Orv::Channel::DecimalField(frame.fields[1]),
                              *Orv::Channel::DecimalField(frame.fields[2]));
        }
        std::string ask;
        Orv::Channel::AppendMediaRead(ask, frame.fields[0],
                                      *Orv::Channel::DecimalField(frame.fields[1]),
                                      *Orv::Channel::DecimalField(frame.fields[2]));
        if (!Orv::Channel::SendWhole(program_, ask)) return;
      }
    }
  }

  void PassAnswers() {
    std::vector<char> bytes(size_t{1} << 16);
    for (;;) {
      const ssize_t n = recv(program_, bytes.data(), bytes.size(), 0);
      if (n <= 0 || !Orv::Channel::SendWhole(web_, {bytes.data(), static_cast<size_t>(n)})) {
        return;
      }
    }
  }

  int web_;
  int program_;
  std::mutex lock_;
  std::vector<std::pair<uint64_t, uint64_t>> reads_;
  std::thread asks_;
  std::thread answers_;
};

class MediaSourcePipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Orv::WebProcess::StartRegisteringOrvaMediaSource();
    ASSERT_TRUE(Orv::WebProcess::OrvaMediaSourceRegistered());
  }

  void SetUp() override {
    video_ = fixture::PatternBytes(3 * kChunk + 300, 7);
    program_.Package("app.wpk", {{"media\\clip.webm", video_}});
    Orv::Adapter::SetRpkPwd(schemetest::kDataKey);
    settings_ = std::make_shared<Orv::Scheme::SchemeSettings>();
    settings_->layout = common::ProgramLayout::Of(program_.path());
    settings_->packageKey = schemetest::kPackageKey;
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ASSERT_TRUE(Orv::Scheme::ServeMediaReads(ends[0], settings_));
    Orv::WebProcess::AttachMediaRoad(ends[1]);
  }

  void TearDown() override {
    if (pipeline_ != nullptr) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
    }
  }

  // The source as the player makes it, inside a bin given the URL (the element runs only for the
  // URL its bin was given).
  void Build(const std::string& uri) {
    pipeline_ = gst_pipeline_new(nullptr);
    GstElement* bin = GST_ELEMENT(g_object_new(uri_bin_get_type(), "uri", uri.c_str(), nullptr));
    GstElement* source = gst_element_make_from_uri(GST_URI_SRC, uri.c_str(), nullptr, nullptr);
    ASSERT_NE(source, nullptr);
    gst_bin_add(GST_BIN(bin), source);
    GstPad* pad = gst_element_get_static_pad(source, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", pad));
    gst_object_unref(pad);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    ASSERT_NE(sink, nullptr);
    g_object_set(sink, "signal-handoffs", TRUE, "sync", FALSE, nullptr);
    g_signal_connect(sink, "handoff", G_CALLBACK(OnHandoff), &received_);
    gst_bin_add_many(GST_BIN(pipeline_), bin, sink, nullptr);
    ASSERT_TRUE(gst_element_link(bin, sink));
  }

  // The next end-of-stream, error or finished state change on the bus (null at the deadline).
  GstMessage* Next(GstMessageType types) {
    GstBus* bus = gst_element_get_bus(pipeline_);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, kDeadline, types);
    gst_object_unref(bus);
    return message;
  }

  // The type of the pipeline's next end-of-stream or error.
  GstMessageType Ending() {
    GstMessage* message = Next(static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message == nullptr) return GST_MESSAGE_UNKNOWN;
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      errorText_ = error ? error->message : "";
      g_clear_error(&error);
    }
    gst_message_unref(message);
    return type;
  }

  void Pause() {
    ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_get_state(pipeline_, nullptr, nullptr, kDeadline),
              GST_STATE_CHANGE_SUCCESS);
  }

  // A new pipeline for the clip, paused, with nothing received yet (for a table of cases).
  void PauseAfresh() {
    TearDown();
    pipeline_ = nullptr;
    {
      std::lock_guard<std::mutex> hold(received_.lock);
      received_.buffers.clear();
    }
    ASSERT_NO_FATAL_FAILURE(Build(kClip));
    Pause();
  }

  // The program's end of the media road goes away: a read asked for after this cannot be answered.
  static void CutTheRoad() {
    int dead[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, dead), 0);
    close(dead[0]);
    Orv::WebProcess::AttachMediaRoad(dead[1]);
  }

  // From now on the element's reads pass through `reads` to a served road; the relay's ends go
  // when the test cuts the road.
  std::unique_ptr<ReadsNoted> NoteReads() {
    int web[2];
    int program[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, web) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, program) != 0 ||
        !Orv::Scheme::ServeMediaReads(program[0], settings_)) {
      return nullptr;
    }
    auto reads = std::make_unique<ReadsNoted>(web[0], program[1]);
    Orv::WebProcess::AttachMediaRoad(web[1]);
    return reads;
  }

  schemetest::ProgramFolder program_;
  std::shared_ptr<Orv::Scheme::SchemeSettings> settings_;
  std::string video_;
  GstElement* pipeline_ = nullptr;
  Received received_;
  std::string errorText_;
};

TEST_F(MediaSourcePipelineTest, PlaysTheWholeFileThenEnds) {
  Build(kClip);
  ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(Ending(), GST_MESSAGE_EOS) << errorText_;
  EXPECT_EQ(received_.From(0), video_);
}

TEST_F(MediaSourcePipelineTest, ASeekPlaysOnFromTheNewOffset) {
  Build(kClip);
  Pause();
  // Into the third chunk, off a chunk's start.
  const guint64 offset = 2 * kChunk + 123;
  ASSERT_TRUE(gst_element_seek_simple(pipeline_, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, offset));
  ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(Ending(), GST_MESSAGE_EOS) << errorText_;
  EXPECT_EQ(received_.From(offset), video_.substr(offset));
}

// The head is read ahead in two pieces (the first 512 KiB, then the rest of the chunk, asked for
// once reads pass 256 KiB): reads that begin in either, or run from one into the other, get the
// file's bytes.
TEST_F(MediaSourcePipelineTest, ReadsFromAnywhereInTheHeadsPieces) {
  for (const guint64 offset : {guint64{100}, guint64{(256 << 10) + 7}, guint64{(512 << 10) - 100},
                               guint64{(512 << 10) + 7}}) {
    SCOPED_TRACE(offset);
    ASSERT_NO_FATAL_FAILURE(PauseAfresh());
    ASSERT_TRUE(gst_element_seek_simple(pipeline_, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, offset));
    ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(Ending(), GST_MESSAGE_EOS) << errorText_;
    EXPECT_TRUE(received_.From(offset) == video_.substr(offset));
  }
}

TEST_F(MediaSourcePipelineTest, AFileThatIsNotThereIsAnError) {
  Build("orva://package/app.wpk/media/missing.webm");
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  EXPECT_EQ(Ending(), GST_MESSAGE_ERROR);
  EXPECT_NE(errorText_.find("Could not open"), std::string::npos) << errorText_;
}

TEST_F(MediaSourcePipelineTest, AReadThatFailsMidwayIsAnError) {
  Build(kClip);
  Pause();
  // The program's end goes away; the next chunk cannot be read.
  ASSERT_NO_FATAL_FAILURE(CutTheRoad());
  ASSERT_TRUE(
      gst_element_seek_simple(pipeline_, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, 2 * kChunk));
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  EXPECT_EQ(Ending(), GST_MESSAGE_ERROR);
  EXPECT_NE(errorText_.find("Could not read"), std::string::npos) << errorText_;
}

TEST_F(MediaSourcePipelineTest, TheLastChunkIsReadAheadWithTheHead) {
  Build(kClip);
  Pause();
  // The program's end goes away once the start has asked for the head and the end (a new road
  // waits for the read under way): the end, where an index lies, is there all the same.
  ASSERT_NO_FATAL_FAILURE(CutTheRoad());
  const guint64 offset = 3 * kChunk + 100;
  ASSERT_TRUE(gst_element_seek_simple(pipeline_, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, offset));
  ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(Ending(), GST_MESSAGE_EOS) << errorText_;
  EXPECT_EQ(received_.From(offset), video_.substr(offset));
}

TEST_F(MediaSourcePipelineTest, AStartAfterTheStoreChangedReadsItAfresh) {
  Build(kClip);
  ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(Ending(), GST_MESSAGE_EOS) << errorText_;
  // Another program changes every chunk of the store in place: the next start sees them, not
  // what the last play kept or read ahead.
  const std::string changed = fixture::PatternBytes(video_.size(), 11);
  ASSERT_NE(changed, video_);
  fixture::ReplaceRows(program_.File("packages/app.wpk"), schemetest::kPackageKey,
                       fixture::ChunkFile("media\\clip.webm", changed));
  ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
  {
    std::lock_guard<std::mutex> hold(received_.lock);
    received_.buffers.clear();
  }
  ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(Ending(), GST_MESSAGE_EOS) << errorText_;
  EXPECT_TRUE(received_.From(0) == changed);
}

// A chunk that is not kept is asked for in two pieces, its head up to the end of the read that
// missed it (a whole multiple of 64 KiB), then the rest, unless that head is the whole chunk.
// The rest of the file's head, not asked for by the start, comes between the two: a demuxer goes
// on in the head after reading an index elsewhere. Reads from anywhere in either piece, or across
// them, get the file's bytes.
TEST_F(MediaSourcePipelineTest, AMissedChunkComesHeadFirstThenTheRest) {
  constexpr uint64_t kKiB = 1024;
  constexpr uint64_t kBlock = 256 * kKiB;  // what the element reads at a time
  struct Case {
    uint64_t within;  // where in the third chunk the seek lands
    std::vector<std::pair<uint64_t, uint64_t>> asked;
  };
  const uint64_t third = 2 * kChunk;
  const std::pair<uint64_t, uint64_t> headsRest = {512 * kKiB, kChunk - 512 * kKiB};
  const std::vector<Case> cases = {
      {7, {{third, 320 * kKiB}, headsRest, {third + 320 * kKiB, kChunk - 320 * kKiB}}},
      {430 * kKiB + 7, {{third, 704 * kKiB}, headsRest, {third + 704 * kKiB, kChunk - 704 * kKiB}}},
      {kChunk - kBlock - 1, {{third, kChunk}}},  // the read ends in the chunk's last grain
      {kChunk - 100, {{third, kChunk}}},
  };
  // The element's reads pass through here to the service.
  int web[2];
  int program[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, web), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, program), 0);
  ASSERT_TRUE(Orv::Scheme::ServeMediaReads(program[0], settings_));
  ReadsNoted reads(web[0], program[1]);
  Orv::WebProcess::AttachMediaRoad(web[1]);
  for (const Case& c : cases) {
    const guint64 offset = third + c.within;
    SCOPED_TRACE(offset);
    ASSERT_NO_FATAL_FAILURE(PauseAfresh());
    reads.Take();
    ASSERT_TRUE(gst_element_seek_simple(pipeline_, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, offset));
    ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(Ending(), GST_MESSAGE_EOS) << errorText_;
    EXPECT_TRUE(received_.From(offset) == video_.substr(offset));
    // The start's reads ahead may still be answered after the pause; the seek's come after them.
    std::vector<std::pair<uint64_t, uint64_t>> asked = reads.Take();
    while (!asked.empty() && asked.front().first != third) asked.erase(asked.begin());
    EXPECT_EQ(asked, c.asked);
  }
  TearDown();
  pipeline_ = nullptr;
  ASSERT_NO_FATAL_FAILURE(CutTheRoad());  // the relay's ends go with it
}

// The start waits for the head's first piece alone (its answer carries the size), then asks for
// the end, where demuxers find an index, and the head up to 512 KiB: nothing else before the
// first buffer. A seek while paused reads the head of the chunk it lands in and leaves the rest
// (and the head chunk's rest) until reads come near it once playing.
TEST_F(MediaSourcePipelineTest, BeforeItPlaysTheElementAsksOnlyForWhatTheFirstBufferNeeds) {
  constexpr uint64_t kKiB = 1024;
  std::unique_ptr<ReadsNoted> reads = NoteReads();
  ASSERT_NE(reads, nullptr);
  Build(kClip);
  Pause();
  const std::vector<std::pair<uint64_t, uint64_t>> start = {
      {0, 128 * kKiB}, {3 * kChunk, kChunk}, {128 * kKiB, 384 * kKiB}};
  EXPECT_EQ(reads->Take(), start);
  const uint64_t third = 2 * kChunk;
  ASSERT_TRUE(gst_element_seek_simple(pipeline_, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, third + 7));
  ASSERT_EQ(gst_element_get_state(pipeline_, nullptr, nullptr, kDeadline),
            GST_STATE_CHANGE_SUCCESS);
  const std::vector<std::pair<uint64_t, uint64_t>> paused = {{third, 320 * kKiB}};
  EXPECT_EQ(reads->Take(), paused);
  ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(Ending(), GST_MESSAGE_EOS) << errorText_;
  EXPECT_TRUE(received_.From(third + 7) == video_.substr(third + 7));
  const std::vector<std::pair<uint64_t, uint64_t>> playing = {
      {512 * kKiB, kChunk - 512 * kKiB}, {third + 320 * kKiB, kChunk - 320 * kKiB}};
  EXPECT_EQ(reads->Take(), playing);
  TearDown();
  pipeline_ = nullptr;
  ASSERT_NO_FATAL_FAILURE(CutTheRoad());
}

}  // namespace
