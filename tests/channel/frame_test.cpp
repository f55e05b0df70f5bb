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
  // Next is asked before any more bytes are fed, so every frame already whole comes out first;
  // bytes go in only after Next answers kNeedMore, and the loop ends on kBroken or once the input
  // is used up, leaving in *last the status of the final Next call.
  FrameReader reader;
  std::vector<std::string> read;
  size_t at = 0;
  *last = Status::kNeedMore;
  while (*last != Status::kBroken) {
    Frame frame;
    *last = reader.Next(frame);
    if (*last == Status::kFrame) {
      // Each frame becomes its kind's number, then an acknowledgement's two counts, then its
      // fields joined by '|', so a whole frame compares as one string.
      std::string text = std::to_string(static_cast<int>(frame.kind));
      if (frame.kind == FrameKind::kAck) {
        text += ":" + std::to_string(frame.ackAnswers) + ":" + std::to_string(frame.ackBytes);
      }
      // Only request, cookie and answer frames carry text fields, four, three and two of them;
      // other kinds add none here.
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
    // Space(n) must come before Commit(n): the bytes are written straight into the reader's buffer
    // and become readable only once committed.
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
  // 5 << 32 is 21474836480, above any 32-bit value, so the expected text shows ackBytes keeps a
  // count that large.
  Orv::Channel::AppendAck(bytes, 256, uint64_t{5} << 32);
  Orv::Channel::AppendAnswer(bytes, "", "");
  Orv::Channel::AppendCookie(bytes, "p1", "orva://app/a.html", "c=v; max-age=60");
  const std::vector<std::string> expected = {"1|u1|echo|echo|" + std::string("a\0b", 3),
                                             "2|u1|result", "3:256:21474836480", "2||",
                                             "4|p1|orva://app/a.html|c=v; max-age=60"};
  // Pieces of 1, 3 and 7 bytes cut headers, lengths and bodies at many offsets; the last size
  // hands everything over at once.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, bytes.size()}) {
    Status last;
    EXPECT_EQ(ReadAll(bytes, piece, &last), expected) << "pieces of " << piece;
    // kNeedMore rather than kBroken at the end shows the input stopped exactly on a frame
    // boundary.
    EXPECT_EQ(last, Status::kNeedMore);
  }
}

TEST(ChannelFrameTest, ASixteenMebibyteAnswerReadsBack) {
  std::string bytes;
  // 16 MiB is 16777216 bytes, so at 100000 bytes a piece the frame arrives in about 168 pieces and
  // must be joined whole.
  const std::string big(size_t{16} << 20, 'y');
  Orv::Channel::AppendAnswer(bytes, "big", big);
  Status last;
  const auto read = ReadAll(bytes, 100000, &last);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0], "2|big|" + big);
}

// A media answer's head followed by its bytes is the frame written whole.
TEST(ChannelFrameTest, AMediaAnswersHeadAndBytesAreItsWholeFrame) {
  // Four byte counts up to a full chunk, times three sizes up to 1 << 40, past 32 bits, give
  // twelve frames whose head is built apart from its bytes.
  for (const size_t count : {size_t{0}, size_t{1}, size_t{5000}, Orv::Channel::kMediaChunkBytes}) {
    const std::string bytes(count, 'm');
    for (const uint64_t size : {uint64_t{0}, uint64_t{7}, uint64_t{1} << 40}) {
      std::string whole;
      Orv::Channel::AppendMediaData(whole, {}, size, bytes);
      std::string head;
      Orv::Channel::AppendMediaDataHead(head, size, bytes.size());
      EXPECT_TRUE(head + bytes == whole) << count << " bytes of " << size;
    }
  }
}

// The length's in-memory bytes are copied, so the header uses the host's byte order; the length
// counts the body, kind byte included, as Raw(1, "\x09") shows.
std::string Raw(uint32_t length, const std::string& body) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &length, 4);
  return bytes + body;
}

TEST(ChannelFrameTest, MalformedFramesAreBroken) {
  // Each bad frame follows a good acknowledgement, so exactly one frame read back shows the reader
  // hands out what came before the break.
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

// A header alone says whether its frame can be taken: a kind the socket does not carry, or a
// length beyond what the kind holds, is broken before any of its body arrives.
TEST(ChannelFrameTest, EachSocketTakesItsKindsUpToWhatEachCanHold) {
  using Orv::Channel::MaxFrameBytes;
  struct Case {
    FrameKind kind;
    size_t most;
  };
  // most is the largest length each kind may announce; request, cookie and answer are held only by
  // the overall kMaxFrameBytes.
  const Case kinds[] = {
      {FrameKind::kAck, 13},
      {FrameKind::kMediaRead, 1 + 4 + Orv::Channel::kMaxUrlBytes + 2 * 24},
      {FrameKind::kMediaData,
       1 + 4 + Orv::Channel::kMaxFailureBytes + 24 + 4 + Orv::Channel::kMediaChunkBytes},
      {FrameKind::kRequest, Orv::Channel::kMaxFrameBytes},
      {FrameKind::kCookie, Orv::Channel::kMaxFrameBytes},
      {FrameKind::kAnswer, Orv::Channel::kMaxFrameBytes},
  };
  for (const Case& c : kinds) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(MaxFrameBytes(c.kind), c.most);
    const std::string kind(1, static_cast<char>(c.kind));
    auto header = [&](size_t length) { return Raw(static_cast<uint32_t>(length), kind); };
    // The reader is taken by value, so each check starts fresh, and only the five-byte header is
    // fed, so Next must judge from the header alone.
    auto status = [](FrameReader reader, const std::string& bytes) {
      std::memcpy(reader.Space(bytes.size()), bytes.data(), bytes.size());
      reader.Commit(bytes.size());
      Frame frame;
      return reader.Next(frame);
    };
    EXPECT_EQ(status(FrameReader({c.kind}), header(c.most)), Status::kNeedMore);
    EXPECT_EQ(status(FrameReader(), header(c.most)), Status::kNeedMore);
    // Kinds held only by the overall limit have no larger length to try here; the malformed-frame
    // test covers a length past it.
    if (c.most < Orv::Channel::kMaxFrameBytes) {
      EXPECT_EQ(status(FrameReader({c.kind}), header(c.most + 1)), Status::kBroken);
    }
    // A reader limited to one other kind must refuse this one; acknowledgements are tried against
    // a request-only reader.
    const FrameKind other = c.kind == FrameKind::kAck ? FrameKind::kRequest : FrameKind::kAck;
    EXPECT_EQ(status(FrameReader({other}), header(c.most)), Status::kBroken);
  }
}

// A header that announces a gibibyte costs only what arrives: the buffer grows with the bytes.
TEST(ChannelFrameTest, ABufferGrowsOnlyAsBytesArrive) {
  FrameReader reader({FrameKind::kRequest});
  const std::string header = Raw(Orv::Channel::kMaxFrameBytes, std::string(1, '\x01'));
  std::memcpy(reader.Space(header.size()), header.data(), header.size());
  reader.Commit(header.size());
  constexpr size_t kPiece = size_t{64} << 10;
  // Capacity is checked before each 64 KiB piece: with the 5 header bytes arrived it may be at
  // most 2 * 5 + 65536 = 65546, so nothing is reserved for the announced length.
  for (size_t arrived = header.size(); arrived < (size_t{8} << 20);) {
    Frame frame;
    ASSERT_EQ(reader.Next(frame), Status::kNeedMore);
    EXPECT_LE(reader.Capacity(), 2 * arrived + kPiece);
    char* space = reader.Space(kPiece);
    std::memset(space, 'x', kPiece);
    reader.Commit(kPiece);
    arrived += kPiece;
  }
  EXPECT_LT(reader.Capacity(), size_t{32} << 20);
}

}  // namespace
