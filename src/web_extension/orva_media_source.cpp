#include "web_extension/orva_media_source.h"

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "channel/frame.h"
#include "common/recent_first.h"
#include "platform/logging.h"
#include "web_extension/allocator_trim.h"
#include "web_extension/media_road.h"

// The element's own debug category: GST_DEBUG=orvamediasrc:5 traces its reads.
GST_DEBUG_CATEGORY_STATIC(orva_media_source_debug);
#define GST_CAT_DEFAULT orva_media_source_debug

namespace Orv::WebProcess {
namespace {

// Buffers pushed downstream; reads from the program are whole chunks or pieces of one.
constexpr guint kBlockBytes = 256 << 10;
constexpr uint64_t kChunk = Channel::kMediaChunkBytes;
// The head comes in three pieces. The start reads the first itself (its answer carries the
// file's size): enough for a type finder and a demuxer's headers. The second, up to kHeadAhead,
// holds a first key frame of a video this size; it is read ahead after the file's end (where a
// demuxer finds its index right after the headers). The rest of the head's chunk is not wanted
// before the first frame: it is asked for once reads come near it.
constexpr uint64_t kHeadFirst = 128 << 10;
constexpr uint64_t kHeadAhead = 512 << 10;
// Demuxers read a few bytes at a time and go back and forth between the file's head and its
// index at the end: the latest chunks are kept, four chunks' worth (the head's two pieces are
// one).
constexpr size_t kKeptBytes = 4 * kChunk;

// A chunk, or a piece of one that begins where the chunk's head piece ends.
struct Chunk {
  uint64_t start = 0;
  std::string bytes;
  bool Holds(uint64_t offset) const { return offset >= start && offset - start < bytes.size(); }
};

// A chunk that was not kept comes in two pieces: its head up to the end of what is wanted (a
// read inside a chunk decrypts every page before it anyway), then the rest. While the element
// plays, the rest is asked for with the head and the program reads it while the demuxer goes on
// with the first. Before (the start, a seek while paused) it waits until reads come within a
// grain of it: what is read then competes with setting up the pipeline for the processors, and
// the first frame seldom needs it. The head is cut at a multiple of this.
constexpr uint64_t kPieceGrain = 64 << 10;
constexpr size_t kLaterGroups = 4;

// Pieces asked for at once and taken in while the streaming thread goes on: at the start, the
// chunks every play reads first (the head, and the end, where demuxers find an index or a tag
// right after the head), which the program reads while the bins find their way; and each chunk
// read on a miss.
struct AheadChunks {
  std::vector<MediaSpan> spans;
  PiecesAhead road;
};

struct OrvaMediaSource {
  GstBaseSrc parent;
  gchar* uri;
  uint64_t size;
  std::deque<Chunk>* chunks;       // newest first
  std::deque<AheadChunks>* ahead;  // oldest first
  MediaSpan owed;                  // the head's rest while it is not asked for
  // Rests of missed chunks not asked for yet, each with the head's rest when it was still owed.
  std::vector<std::vector<MediaSpan>>* later;
};

struct OrvaMediaSourceClass {
  GstBaseSrcClass parent;
};

enum { kPropLocation = 1 };

GType orva_media_source_get_type();
void orva_media_source_uri_handler_init(gpointer iface, gpointer data);

#define ORVA_MEDIA_SOURCE(object) \
  (G_TYPE_CHECK_INSTANCE_CAST((object), orva_media_source_get_type(), OrvaMediaSource))

G_DEFINE_TYPE_WITH_CODE(OrvaMediaSource, orva_media_source, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER,
                                              orva_media_source_uri_handler_init))

GstStaticPadTemplate g_sourcePad =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// Keeps `chunk` first; the oldest go while more than kKeptBytes are kept.
const Chunk* Keep(OrvaMediaSource* self, Chunk chunk) {
  std::deque<Chunk>& chunks = *self->chunks;
  chunks.push_front(std::move(chunk));
  size_t kept = 0;
  for (const Chunk& c : chunks) kept += c.bytes.size();
  while (kept > kKeptBytes) {
    kept -= chunks.back().bytes.size();
    chunks.pop_back();
  }
  return &chunks.front();
}

void ForgetChunks(OrvaMediaSource* self) {
  // Reads still under way are waited for: the road is theirs until their answers are in.
  for (AheadChunks& ahead : *self->ahead) {
    if (ahead.road.reading.valid()) ahead.road.reading.get();
  }
  self->ahead->clear();
  self->chunks->clear();
  self->owed = MediaSpan{};
  self->later->clear();
}

// Asks for `spans` ahead; false when no thread can be started for them.
bool AskAhead(OrvaMediaSource* self, std::vector<MediaSpan> spans) {
  try {
    PiecesAhead road = ReadMediaAhead(self->uri, spans);
    self->ahead->push_back(AheadChunks{std::move(spans), std::move(road)});
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The pieces read ahead join the kept ones once they are in, or at once when one holds `offset`.
void TakeAhead(OrvaMediaSource* self, uint64_t offset) {
  for (AheadChunks& ahead : *self->ahead) {
    for (size_t i = 0; i < ahead.spans.size(); ++i) {
      auto& piece = ahead.road.pieces[i];
      const MediaSpan span = ahead.spans[i];
      const bool wanted = offset >= span.offset && offset - span.offset < span.length;
      if (!piece.valid() ||
          (!wanted && piece.wait_for(std::chrono::seconds(0)) != std::future_status::ready)) {
        continue;
      }
      std::optional<MediaPiece> got = piece.get();
      if (got && got->bytes.size() == std::min(span.length, self->size - span.offset)) {
        GST_DEBUG_OBJECT(self, "piece at %" G_GUINT64_FORMAT " read ahead", span.offset);
        Keep(self, Chunk{span.offset, std::move(got->bytes)});
      }
    }
  }
  // Those all taken are done with once their thread is.
  while (!self->ahead->empty() && std::none_of(self->ahead->front().road.pieces.begin(),
                                               self->ahead->front().road.pieces.end(),
                                               [](const auto& piece) { return piece.valid(); })) {
    self->ahead->front().road.reading.get();
    self->ahead->pop_front();
  }
}

const Chunk* KeptAt(OrvaMediaSource* self, uint64_t offset) {
  return commonFunction::FindRecent(*self->chunks, [&](const Chunk& c) { return c.Holds(offset); });
}

bool Playing(OrvaMediaSource* self) {
  GST_OBJECT_LOCK(self);
  const bool playing = GST_STATE(self) == GST_STATE_PLAYING;
  GST_OBJECT_UNLOCK(self);
  return playing;
}

// Whether a read of [offset, wantedEnd) lies in `span` or ends within a grain before it.
bool Near(const MediaSpan& span, uint64_t offset, uint64_t wantedEnd) {
  return span.length > 0 && wantedEnd + kPieceGrain > span.offset &&
         offset < span.offset + span.length;
}

// Asks for the pieces left for later that reads of [offset, wantedEnd) come near. Without a
// thread for them, each chunk is read whole when it is wanted.
void AskWhatIsNear(OrvaMediaSource* self, uint64_t offset, uint64_t wantedEnd) {
  if (Near(self->owed, offset, wantedEnd)) AskAhead(self, {std::exchange(self->owed, MediaSpan{})});
  auto& later = *self->later;
  for (auto group = later.begin(); group != later.end();) {
    if (std::any_of(group->begin(), group->end(),
                    [&](const MediaSpan& span) { return Near(span, offset, wantedEnd); })) {
      AskAhead(self, std::move(*group));
      group = later.erase(group);
    } else {
      ++group;
    }
  }
}

// The kept chunk or piece holding `offset`; when none is, the chunk is read, in two pieces when
// [offset, `wantedEnd`) ends before the chunk does. Null (an error posted) when it cannot be read.
const Chunk* ChunkAt(OrvaMediaSource* self, uint64_t offset, uint64_t wantedEnd) {
  AskWhatIsNear(self, offset, wantedEnd);
  TakeAhead(self, offset);
  if (const Chunk* kept = KeptAt(self, offset)) {
    GST_TRACE_OBJECT(self, "%" G_GUINT64_FORMAT " kept", offset);
    return kept;
  }
  const uint64_t start = offset / kChunk * kChunk;
  const uint64_t chunkBytes = std::min(kChunk, self->size - start);
  const uint64_t headBytes = (std::min(wantedEnd, start + chunkBytes) - start + kPieceGrain - 1) /
                             kPieceGrain * kPieceGrain;
  if (headBytes < chunkBytes) {
    std::vector<MediaSpan> rest;
    if (self->owed.length > 0) rest.push_back(std::exchange(self->owed, MediaSpan{}));
    rest.push_back({start + headBytes, chunkBytes - headBytes});
    if (!Playing(self)) {
      GST_DEBUG_OBJECT(self,
                       "reading %" G_GUINT64_FORMAT " bytes of the chunk at %" G_GUINT64_FORMAT
                       ", the rest later",
                       headBytes, start);
      // Only the latest are worth keeping, as with the chunks: reads rarely go back that far.
      if (self->later->size() == kLaterGroups) self->later->erase(self->later->begin());
      self->later->push_back(std::move(rest));
      std::string failure;
      std::optional<MediaPiece> piece = ReadMedia(self->uri, start, headBytes, &failure);
      if (!piece || piece->bytes.size() != headBytes) {
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Could not read %s", self->uri),
                          ("%s", piece ? "short read" : failure.c_str()));
        return nullptr;
      }
      return Keep(self, Chunk{start, std::move(piece->bytes)});
    }
    std::vector<MediaSpan> spans = {{start, headBytes}};
    spans.insert(spans.end(), rest.begin(), rest.end());
    if (AskAhead(self, std::move(spans))) {
      GST_DEBUG_OBJECT(
          self, "reading the chunk at %" G_GUINT64_FORMAT ", %" G_GUINT64_FORMAT " bytes first",
          start, headBytes);
      TakeAhead(self, offset);
      if (const Chunk* kept = KeptAt(self, offset)) return kept;
      GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Could not read %s", self->uri),
                        ("the program did not answer the read"));
      return nullptr;
    }
  }
  GST_DEBUG_OBJECT(self, "reading the chunk at %" G_GUINT64_FORMAT, start);
  std::string failure;
  std::optional<MediaPiece> piece = ReadMedia(self->uri, start, kChunk, &failure);
  if (!piece || piece->bytes.size() != std::min(kChunk, self->size - start)) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Could not read %s", self->uri),
                      ("%s", piece ? "short read" : failure.c_str()));
    return nullptr;
  }
  return Keep(self, Chunk{start, std::move(piece->bytes)});
}

bool IsDemuxer(GstObject* object) {
  if (!GST_IS_ELEMENT(object)) return false;
  GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(object));
  const gchar* klass =
      factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  return klass != nullptr && strstr(klass, "Demux") != nullptr;
}

// The player makes this element for the media element's own URL inside the bin it gives that
// URL (uridecodebin, urisourcebin: their "uri" is the element's). One made by anything else, an
// adaptive-streaming demuxer reading a playlist's segment for instance, must not read: the
// playlist may belong to any origin.
bool MadeForTheMediaElement(OrvaMediaSource* self) {
  GstObject* parent = gst_object_get_parent(GST_OBJECT(self));
  bool own = false;
  if (parent != nullptr) {
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(parent), "uri");
    if (spec != nullptr && G_PARAM_SPEC_VALUE_TYPE(spec) == G_TYPE_STRING) {
      gchar* parentUri = nullptr;
      g_object_get(parent, "uri", &parentUri, nullptr);
      own = g_strcmp0(parentUri, self->uri) == 0;
      g_free(parentUri);
    }
  }
  for (GstObject* above = parent; above != nullptr;) {
    if (IsDemuxer(above)) own = false;
    GstObject* next = gst_object_get_parent(above);
    gst_object_unref(above);
    above = next;
  }
  return own;
}

gboolean Start(GstBaseSrc* base) {
  auto* self = ORVA_MEDIA_SOURCE(base);
  ForgetChunks(self);
  if (self->uri == nullptr) {
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("No URI to read"), (nullptr));
    return FALSE;
  }
  if (!MadeForTheMediaElement(self)) {
    LOG(WARNING) << "【OrvaMediaSource】refused " << self->uri
                 << ": not the URL of a media element";
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_AUTHORIZED, ("Refused %s", self->uri),
                      ("not the URL of a media element"));
    return FALSE;
  }
  // The head's first piece is waited for (its answer carries the file's size); what every play
  // reads next comes meanwhile.
  std::string failure;
  std::optional<MediaPiece> piece = ReadMedia(self->uri, 0, kHeadFirst, &failure);
  if (!piece) {
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("Could not open %s", self->uri),
                      ("%s", failure.c_str()));
    return FALSE;
  }
  self->size = piece->fileSize;
  if (piece->bytes.size() == std::min(kHeadFirst, self->size) && !piece->bytes.empty()) {
    Keep(self, Chunk{0, std::move(piece->bytes)});
  }
  std::vector<MediaSpan> spans;
  // In the order they are wanted: a demuxer reads the end after the headers, then the first
  // frames.
  if (self->size > kChunk) spans.push_back({(self->size - 1) / kChunk * kChunk, kChunk});
  if (self->size > kHeadFirst) spans.push_back({kHeadFirst, kHeadAhead - kHeadFirst});
  if (self->size > kHeadAhead) self->owed = {kHeadAhead, kChunk - kHeadAhead};
  // Without a thread for them, each chunk is read when it is wanted.
  if (!spans.empty()) AskAhead(self, std::move(spans));
  GST_DEBUG_OBJECT(self, "opened %s, %" G_GUINT64_FORMAT " bytes", self->uri, self->size);
  return TRUE;
}

gboolean Stop(GstBaseSrc* base) {
  ForgetChunks(ORVA_MEDIA_SOURCE(base));
  NoteAllocatorWork();  // the player's buffers and threads go with it
  return TRUE;
}

gboolean GetSize(GstBaseSrc* base, guint64* size) {
  *size = ORVA_MEDIA_SOURCE(base)->size;
  return TRUE;
}

gboolean IsSeekable(GstBaseSrc*) { return TRUE; }

// The bins ask how the source can be driven before they start it (decodebin's type finder, the
// URI bin before the source is even in it), and the base class would start and stop the element
// to answer: a read from the program each time. The answer is known without one: it reads at any
// offset; a file that cannot be read fails the start that follows.
gboolean Query(GstBaseSrc* base, GstQuery* query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_SCHEDULING && !GST_BASE_SRC_IS_STARTED(base)) {
    gst_query_set_scheduling(query, GST_SCHEDULING_FLAG_SEEKABLE, 1, -1, 0);
    gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
    gst_query_add_scheduling_mode(query, GST_PAD_MODE_PULL);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(orva_media_source_parent_class)->query(base, query);
}

GstFlowReturn Create(GstBaseSrc* base, guint64 offset, guint length, GstBuffer** out) {
  auto* self = ORVA_MEDIA_SOURCE(base);
  GST_LOG_OBJECT(self, "%u bytes at %" G_GUINT64_FORMAT, length, offset);
  if (offset >= self->size) return GST_FLOW_EOS;
  const auto count = static_cast<gsize>(std::min<uint64_t>(length, self->size - offset));
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, count, nullptr);
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    if (buffer != nullptr) gst_buffer_unref(buffer);
    return GST_FLOW_ERROR;
  }
  gsize copied = 0;
  while (copied < count) {
    const uint64_t at = offset + copied;
    const Chunk* chunk = ChunkAt(self, at, offset + count);
    if (chunk == nullptr) {
      gst_buffer_unmap(buffer, &map);
      gst_buffer_unref(buffer);
      return GST_FLOW_ERROR;
    }
    const auto within = static_cast<size_t>(at - chunk->start);
    const size_t take = std::min<size_t>(count - copied, chunk->bytes.size() - within);
    std::memcpy(map.data + copied, chunk->bytes.data() + within, take);
    copied += take;
  }
  gst_buffer_unmap(buffer, &map);
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + count;
  *out = buffer;
  return GST_FLOW_OK;
}

bool SetUri(OrvaMediaSource* self, const gchar* uri, GError** error) {
  GstState state = GST_STATE_NULL;
  GST_OBJECT_LOCK(self);
  state = GST_STATE(self);
  GST_OBJECT_UNLOCK(self);
  if (state != GST_STATE_NULL && state != GST_STATE_READY) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE,
                "the URI can be changed only while the element is stopped");
    return false;
  }
  if (uri != nullptr && g_ascii_strncasecmp(uri, "orva:", 5) != 0) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_UNSUPPORTED_PROTOCOL, "not an orva URI");
    return false;
  }
  g_free(self->uri);
  self->uri = g_strdup(uri);
  return true;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  if (id != kPropLocation) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  SetUri(ORVA_MEDIA_SOURCE(object), g_value_get_string(value), nullptr);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (id != kPropLocation) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  g_value_set_string(value, ORVA_MEDIA_SOURCE(object)->uri);
}

void Finalize(GObject* object) {
  auto* self = ORVA_MEDIA_SOURCE(object);
  g_free(self->uri);
  ForgetChunks(self);
  delete self->chunks;
  delete self->ahead;
  delete self->later;
  G_OBJECT_CLASS(orva_media_source_parent_class)->finalize(object);
}

void orva_media_source_class_init(OrvaMediaSourceClass* klass) {
  auto* object = G_OBJECT_CLASS(klass);
  object->set_property = SetProperty;
  object->get_property = GetProperty;
  object->finalize = Finalize;
  g_object_class_install_property(
      object, kPropLocation,
      g_param_spec_string("location", "Location", "The orva URI to read", nullptr,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &g_sourcePad);
  gst_element_class_set_static_metadata(element, "orva source", "Source/File",
                                        "Reads the application's orva media from the program",
                                        "Marovane");
  auto* base = GST_BASE_SRC_CLASS(klass);
  base->start = Start;
  base->stop = Stop;
  base->get_size = GetSize;
  base->is_seekable = IsSeekable;
  base->query = Query;
  base->create = Create;
}

void orva_media_source_init(OrvaMediaSource* self) {
  self->uri = nullptr;
  self->size = 0;
  self->chunks = new std::deque<Chunk>;
  self->ahead = new std::deque<AheadChunks>;
  self->owed = MediaSpan{};
  self->later = new std::vector<std::vector<MediaSpan>>;
  gst_base_src_set_blocksize(GST_BASE_SRC(self), kBlockBytes);
}

GstURIType UriType(GType) { return GST_URI_SRC; }

const gchar* const* Protocols(GType) {
  static const gchar* const protocols[] = {"orva", nullptr};
  return protocols;
}

gchar* GetUri(GstURIHandler* handler) { return g_strdup(ORVA_MEDIA_SOURCE(handler)->uri); }

gboolean SetUriOfHandler(GstURIHandler* handler, const gchar* uri, GError** error) {
  return SetUri(ORVA_MEDIA_SOURCE(handler), uri, error) ? TRUE : FALSE;
}

void orva_media_source_uri_handler_init(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = UriType;
  handler->get_protocols = Protocols;
  handler->get_uri = GetUri;
  handler->set_uri = SetUriOfHandler;
}

}  // namespace

namespace {

bool Register() {
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    LOG(ERROR) << "【OrvaMediaSource】 GStreamer cannot start: " << (error ? error->message : "");
    g_clear_error(&error);
    return false;
  }
  GST_DEBUG_CATEGORY_INIT(orva_media_source_debug, "orvamediasrc", 0, "orva media source");
  return gst_element_register(nullptr, "orvamediasrc", GST_RANK_PRIMARY,
                              orva_media_source_get_type()) == TRUE;
}

std::shared_future<bool>& Registration() {
  static auto* registration = new std::shared_future<bool>;  // waited for until the end
  return *registration;
}

}  // namespace

void StartRegisteringOrvaMediaSource() {
  if (!Registration().valid()) Registration() = std::async(std::launch::async, Register).share();
}

bool OrvaMediaSourceRegistered() { return Registration().valid() && Registration().get(); }

}  // namespace Orv::WebProcess
