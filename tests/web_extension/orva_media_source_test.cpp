// The "orva" media source element in a real GStreamer pipeline, reading a real store over a
// served media road: it reads for the URL the player's URI bin was given, and refuses to read
// when anything else made it (a demuxer fetching a playlist's segment, for instance).
#include "web_extension/orva_media_source.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "../scheme/scheme_test_support.h"
#include "common/program_layout.h"
#include "scheme/media_read_service.h"
#include "wav_bytes.h"
#include "web_extension/media_road.h"

namespace {

constexpr char kTone[] = "orva://package/app.wpk/media/tone.wav";

class OrvaMediaSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.Package("app.wpk", {{"media\\tone.wav", schemetest::WavBytes(1)}});
    auto settings = std::make_shared<Orv::Scheme::SchemeSettings>();
    settings->layout = common::ProgramLayout::Of(program_.path());
    settings->packageKey = schemetest::kPackageKey;
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ASSERT_TRUE(Orv::Scheme::ServeMediaReads(ends[0], settings));
    Orv::WebProcess::AttachMediaRoad(ends[1]);
    Orv::WebProcess::StartRegisteringOrvaMediaSource();
    ASSERT_TRUE(Orv::WebProcess::OrvaMediaSourceRegistered());
  }

  // Pauses the pipeline described by `description`: nothing when it prerolled, else the error.
  static std::unique_ptr<GError, decltype(&g_error_free)> Preroll(const std::string& description) {
    std::unique_ptr<GError, decltype(&g_error_free)> failure(nullptr, g_error_free);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    EXPECT_NE(pipeline, nullptr) << (error ? error->message : "");
    if (error != nullptr) g_error_free(error);
    if (pipeline == nullptr) return failure;
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
    EXPECT_NE(message, nullptr) << "neither prerolled nor failed";
    if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* got = nullptr;
      gst_message_parse_error(message, &got, nullptr);
      failure.reset(got);
    }
    if (message != nullptr) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return failure;
  }

  schemetest::ProgramFolder program_;
};

TEST_F(OrvaMediaSourceTest, ReadsTheUrlThePlayerWasGiven) {
  for (const char* bin : {"uridecodebin", "uridecodebin3"}) {
    const auto failure = Preroll(std::string(bin) + " uri=" + kTone + " ! fakesink");
    EXPECT_EQ(failure, nullptr) << bin << ": " << failure->message;
  }
}

TEST_F(OrvaMediaSourceTest, RefusesWhenAnythingElseMadeIt) {
  const auto failure = Preroll(std::string("orvamediasrc location=") + kTone + " ! fakesink");
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(g_error_matches(failure.get(), GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED))
      << failure->message;
}

}  // namespace
