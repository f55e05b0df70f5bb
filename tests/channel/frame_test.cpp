// The channel's frames: what one end writes the other reads back whole, whatever pieces the
// bytes arrive in; anything else is broken.
#include "channel/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Orv::Channel::Frame;
using Orv::Channel::FrameKind;
using Orv::Channel::FrameReader;
using Status = FrameReader::Status;

// Feeds `bytes` in pieces of `piece` bytes; the frames read, as text.
std::vector<std::string> ReadAll(const std::string& bytes, size_t piece, Status* last) {
  FrameReader reader;
  std::vector<std::string> read;
  size_t at = 0;
  *last = Status::kNeedMore;
  while (*last != Status::kBroken) {
    Frame frame;
    *last = reader.Next(frame);
    if (*last == Status::kFrame) {
      std::string text = std::to_string(static_cast<int>(frame.kind));
      if (frame.kind == FrameKind::kAck) {
        text += ":" + std::to_string(frame.ackAnswers) + ":" + std::to_string(frame.ackBytes);
      }
      const int fields = frame.kind == FrameKind::kRequest  ? 4
                         : frame.kind == FrameKind::kCookie ? 3
                         : frame.kind == FrameKind::kAnswer ? 2
                                                            : 0;
      for (int i = 0; i < fields; ++i) {
        text += "|" + std::string(frame.fields[i]);
      }
      read.push_back(text);
      continue;
    }
    if (*last == Status::kBroken || at == bytes.size()) break;
    const size_t n = std::min(piece, bytes.size() - at);
    std::memcpy(reader.Space(n), bytes.data() + at, n);
    reader.Commit(n);
    at += n;
  }
  return read;
}

TEST(ChannelFrameTest, FramesReadBackWholeInAnyPieces) {
  std::string bytes;
  Orv::Channel::AppendRequest(bytes, "u1", "echo", "echo", std::string("a\0b", 3));
  Orv::Channel::AppendAnswer(bytes, "u1", "result");
  Orv::Channel::AppendAck(bytes, 256, uint64_t{5} << 32);
  Orv::Channel::AppendAnswer(bytes, "", "");
  Orv::Channel::AppendCookie(bytes, "p1", "orva://app/a.html", "c=v; max-age=60");
  const std::vector<std::string> expected = {"1|u1|echo|echo|" + std::string("a\0b", 3),
                                             "2|u1|result", "3:256:21474836480", "2||",
                                             "4|p1|orva://app/a.html|c=v; max-age=60"};
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, bytes.size()}) {
    Status last;
    EXPECT_EQ(ReadAll(bytes, piece, &last), expected) << "pieces of " << piece;
    EXPECT_EQ(last, Status::kNeedMore);
  }
}

TEST(ChannelFrameTest, ASixteenMebibyteAnswerReadsBack) {
  std::string bytes;
  const std::string big(size_t{16} << 20, 'y');
  Orv::Channel::AppendAnswer(bytes, "big", big);
  Status last;
  const auto read = ReadAll(bytes, 100000, &last);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0], "2|big|" + big);
}

std::string Raw(uint32_t length, const std::string& body) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &length, 4);
  return bytes + body;
}

TEST(ChannelFrameTest, MalformedFramesAreBroken) {
  std::string ack;
  Orv::Channel::AppendAck(ack, 1, 1);
  const std::string cases[] = {
      Raw(0, ""),                                      // empty
      Raw((1u << 30) + 1, "\x01"),                     // longer than any frame may be
      Raw(1, "\x09"),                                  // unknown kind
      Raw(5, std::string("\x02\x09\x00\x00\x00", 5)),  // a field longer than its frame
      Raw(12, std::string("\x02\x00\x00\x00\x00\x00\x00\x00\x00", 9) + "xyz"),  // bytes left
      Raw(5, std::string("\x03\x01\x00\x00\x00", 5)),  // a short acknowledgement
  };
  for (const std::string& bytes : cases) {
    Status last;
    EXPECT_TRUE(ReadAll(ack + bytes, 1, &last).size() == 1);
    EXPECT_EQ(last, Status::kBroken);
  }
}

}  // namespace
