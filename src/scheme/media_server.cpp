/*
 * Serves "orva" answers over loopback HTTP for media elements. Start creates a libsoup server on
 * the scheme worker, listening on a free IPv4 loopback port, with one handler at a path that
 * embeds a fresh random secret. OnRequest accepts only that path, with a "src" query starting with
 * "orva:" and a GET or HEAD method. Serve then routes the source through ClientSchemeHandler,
 * plans status and headers with PlanResponse, and streams the body one piece per "wrote-chunk"
 * signal until the planned window is spent. The destructor hands the state to the worker thread,
 * which disconnects and frees it.
 */
#include "scheme/media_server.h"

#include <libsoup/soup.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdio>

#include "packages/file_manager.h"
#include "platform/logging.h"
#include "scheme/scheme_worker.h"

namespace Orv::Adapter {

// Passed to OnRequest as handler data. MediaServer owns it until its destructor hands it to the
// worker job that frees it.
struct MediaServer::State {
  std::shared_ptr<const SchemeSettings> settings;
  std::string path;  // "/<secret>/media"
  SoupServer* server = nullptr;
};

namespace {

// One answer being streamed: the body and the window still to send.
struct Stream {
  SchemeAnswer answer;
  // next..end is the half-open byte window still to send; once next reaches end, the body is
  // completed.
  uint64_t next = 0;
  uint64_t end = 0;
};

// Pieces end on chunk boundaries of the store, so each read decrypts one chunk.
void AppendNextPiece(SoupServerMessage* message, Stream& stream) {
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  if (stream.next >= stream.end) {
    soup_message_body_complete(body);
    return;
  }
  // The boundary is the next multiple of kBlockSize above next. With kBlockSize B and next = B +
  // 10, boundary is 2B, so want = min(end, 2B) - (B + 10) and the following piece starts exactly
  // on 2B.
  const uint64_t boundary = (stream.next / FileManager::kBlockSize + 1) * FileManager::kBlockSize;
  const auto want = static_cast<size_t>(std::min(stream.end, boundary) - stream.next);
  auto* bytes = static_cast<char*>(g_malloc(want));
  const size_t got = stream.answer.body->Read(stream.next, want, bytes);
  if (got == 0) {
    // The source ended early: the connection closes short of the announced length.
    g_free(bytes);
    stream.next = stream.end;
    soup_message_body_complete(body);
    return;
  }
  // append_take gives the g_malloc buffer to libsoup, which frees it; only the got bytes are sent,
  // even if fewer than want.
  soup_message_body_append_take(body, reinterpret_cast<guchar*>(bytes), got);
  stream.next += got;
}

void OnWroteChunk(SoupServerMessage* message, gpointer data) {
  AppendNextPiece(message, *static_cast<Stream*>(data));
}

void DeleteStream(gpointer data) { delete static_cast<Stream*>(data); }

std::optional<std::string> RangeOf(SoupServerMessage* message) {
  const char* value =
      soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Range");
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void Serve(SoupServerMessage* message, const std::string& source,
           const std::shared_ptr<const SchemeSettings>& settings) {
  auto* stream = new Stream;
  stream->answer = ClientSchemeHandler(settings).ProcessRequest(source);
  const ResponsePlan plan = PlanResponse(stream->answer, RangeOf(message));
  soup_server_message_set_status(message, static_cast<guint>(plan.status), StatusText(plan.status));
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : plan.headers) {
    // The plan's Content-Length is skipped here because the length is set once below from
    // plan.count.
    if (name != "Content-Length")
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  soup_message_headers_set_content_length(headers, static_cast<goffset>(plan.count));
  stream->next = plan.start;
  stream->end = plan.start + plan.count;
  // A HEAD request or an empty plan leaves an empty window, so the AppendNextPiece call below
  // completes the body at once.
  if (strcmp(soup_server_message_get_method(message), "HEAD") == 0 || plan.count == 0) {
    stream->end = stream->next;
  }
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  // Without accumulation, pieces already written are not kept in the body, so only the current
  // piece is held in memory.
  soup_message_body_set_accumulate(body, FALSE);
  // The stream lives exactly as long as the message, which keeps the pointer given to the signal
  // handler valid for the message's lifetime.
  g_object_set_data_full(G_OBJECT(message), "orv-stream", stream, DeleteStream);
  g_signal_connect(message, "wrote-chunk", G_CALLBACK(OnWroteChunk), stream);
  // The first piece goes in now; each later piece is added when libsoup reports that the previous
  // one was written.
  AppendNextPiece(message, *stream);
}

void OnRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
               gpointer data) {
  const auto* state = static_cast<const MediaServer::State*>(data);
  const char* method = soup_server_message_get_method(message);
  const char* source =
      query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "src")) : nullptr;
  // A wrong secret path, a missing src or a non-"orva" source all get the same 404, before the
  // method is even looked at.
  if (path == nullptr || state->path != path || source == nullptr ||
      g_ascii_strncasecmp(source, "orva:", 5) != 0) {
    soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  if (strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0) {
    soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  Serve(message, source, state->settings);
}

}  // namespace

std::string MakeRunSecret() {
  // The loop runs until all 32 bytes are filled, since getrandom may return fewer than asked. Each
  // byte becomes two lowercase hex digits, 64 in all.
  unsigned char bytes[32];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += static_cast<size_t>(n);
  }
  std::string hex;
  char digits[3];
  for (const unsigned char b : bytes) {
    snprintf(digits, sizeof digits, "%02x", b);
    hex += digits;
  }
  return hex;
}

std::unique_ptr<MediaServer> MediaServer::Start(std::shared_ptr<const SchemeSettings> settings) {
  auto state = std::make_unique<State>();
  state->settings = std::move(settings);
  const std::string secret = MakeRunSecret();
  state->path = "/" + secret + "/media";
  guint port = 0;
  SchemeWorker::Get().Run([&] {
    // Made on the worker thread: the server's sources attach to the worker's context.
    state->server = soup_server_new("server-header", nullptr, nullptr);
    soup_server_add_handler(state->server, state->path.c_str(), OnRequest, state.get(), nullptr);
    GError* error = nullptr;
    // Port 0 lets the system choose a free port; the port actually bound is read back from the
    // server's URIs below.
    if (!soup_server_listen_local(state->server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      LOG(ERROR) << "【MediaServer::Start】" << (error != nullptr ? error->message : "");
      g_clear_error(&error);
      g_clear_object(&state->server);
      return;
    }
    GSList* uris = soup_server_get_uris(state->server);
    if (uris != nullptr) port = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  });
  // A failed listen clears the server, and a missing port also gives no MediaServer.
  if (state->server == nullptr || port == 0) return nullptr;
  std::string prefix = "http://127.0.0.1:" + std::to_string(port) + state->path + "?src=";
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(state), std::move(prefix)));
}

MediaServer::MediaServer(std::unique_ptr<State> state, std::string prefix)
    : state_(std::move(state)), prefix_(std::move(prefix)) {}

MediaServer::~MediaServer() {
  // The state is released and freed on the worker, where the server's sources are attached, so
  // only that thread touches the server.
  State* state = state_.release();
  SchemeWorker::Get().Post([state] {
    soup_server_disconnect(state->server);
    g_object_unref(state->server);
    delete state;
  });
}

}  // namespace Orv::Adapter
