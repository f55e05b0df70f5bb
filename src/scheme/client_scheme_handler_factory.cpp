#include "scheme/client_scheme_handler_factory.h"

#include <libsoup/soup.h>

#include <cstdio>

#include "packages/file_manager.h"
#include "platform/logging.h"
#include "scheme/about_page.h"
#include "scheme/media_read_service.h"
#include "scheme/scheme_stream.h"
#include "scheme/scheme_worker.h"

namespace Orv::Adapter {
using Scheme::AboutPage;
using Scheme::CurrentVersions;
using Scheme::PlanResponse;
using Scheme::PostTo;
using Scheme::ReadPlannedBody;
using Scheme::ResponsePlan;
using Scheme::SchemeAnswer;
using Scheme::SchemeLoadErrorQuark;
using Scheme::SchemeSettings;
using Scheme::SchemeWorker;
using Scheme::ServeMediaReads;
using Scheme::StatusText;
using Scheme::StreamBody;

namespace {

constexpr char kScheme[] = "orva";
constexpr char kFactoryKey[] = "orv-scheme-factory";

std::atomic<uint64_t> g_requestsReceived{0};

// What the worker hands back to the main thread.
struct Finished {
  ResponsePlan plan;
  GInputStream* body = nullptr;  // null: the answer could not be held
  std::string notice;            // set: the window's document fails with this text
  ~Finished() {
    if (body != nullptr) g_object_unref(body);
  }
};

// The bytes move into the stream without a copy.
GInputStream* StreamOf(std::string bytes) {
  auto* owned = new std::string(std::move(bytes));
  g_autoptr(GBytes) held = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      owned);
  return g_memory_input_stream_new_from_bytes(held);
}

// Answers larger than one store chunk are streamed while they are read; smaller ones are read
// whole first.
GInputStream* BodyStream(SchemeAnswer& answer, ResponsePlan& plan, GMainContext* main) {
  if (plan.count > FileManager::kBlockSize && answer.body) {
    return StreamBody(std::move(answer.body), plan.start, plan.count, main);
  }
  std::optional<std::string> body = ReadPlannedBody(answer, plan);
  return body ? StreamOf(std::move(*body)) : nullptr;
}

void Finish(WebKitURISchemeRequest* request, Finished& done) {
  if (!done.notice.empty()) {
    g_autoptr(GError) error =
        g_error_new_literal(SchemeLoadErrorQuark(), done.plan.status, done.notice.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  if (done.body == nullptr) {
    g_autoptr(GError) error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NO_SPACE, "answer too large");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  const auto length = static_cast<gint64>(done.plan.count);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(done.body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(done.plan.status),
                                        StatusText(done.plan.status));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : done.plan.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  // After the headers, or the page sees no type.
  if (!done.plan.mimeType.empty()) {
    webkit_uri_scheme_response_set_content_type(response, done.plan.mimeType.c_str());
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
}

std::optional<std::string> RangeOf(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, "Range") : nullptr;
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::shared_ptr<const SchemeSettings> SettingsFor(const common::ProgramLayout& layout,
                                                  const std::string& packageKey) {
  auto settings = std::make_shared<SchemeSettings>();
  settings->layout = layout;
  settings->packageKey = packageKey;
  settings->aboutPage = AboutPage(CurrentVersions());
  return settings;
}

// The document the view is loading or showing: a failure there leaves the window blank.
bool IsMainDocument(WebKitURISchemeRequest* request, const std::string& uri) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* shown = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (shown == nullptr) return false;
  const std::string document(shown);
  return uri.substr(0, uri.find('#')) == document.substr(0, document.find('#'));
}

void DeleteFactory(gpointer factory) { delete static_cast<ClientSchemeHandlerFactory*>(factory); }

}  // namespace

ClientSchemeHandlerFactory* ClientSchemeHandlerFactory::Register(
    WebKitWebContext* context, const common::ProgramLayout& layout, const std::string& packageKey) {
  auto* factory = new ClientSchemeHandlerFactory(SettingsFor(layout, packageKey));
  // Display-isolated keeps pages of every other scheme (file: included) from loading orva, yet
  // leaves orva pages an ordinary origin that may start workers from its own URLs; a "local"
  // scheme could not, and would let orva pages load file: URLs.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_web_context_register_uri_scheme(context, kScheme, &OnRequest, factory, DeleteFactory);
  g_object_set_data(G_OBJECT(context), kFactoryKey, factory);
  return factory;
}

const ClientSchemeHandlerFactory* ClientSchemeHandlerFactory::Of(WebKitWebContext* context) {
  if (context == nullptr) return nullptr;
  return static_cast<const ClientSchemeHandlerFactory*>(
      g_object_get_data(G_OBJECT(context), kFactoryKey));
}

uint64_t ClientSchemeHandlerFactory::RequestsReceived() { return g_requestsReceived.load(); }

ClientSchemeHandlerFactory::ClientSchemeHandlerFactory(
    std::shared_ptr<const SchemeSettings> settings)
    : settings_(std::move(settings)), mainContext_(g_main_context_ref_thread_default()) {}

ClientSchemeHandlerFactory::~ClientSchemeHandlerFactory() { g_main_context_unref(mainContext_); }

void ClientSchemeHandlerFactory::OpenStoresAhead(const std::string& uri) const {
  SchemeWorker::Get().Post([handler = std::shared_ptr<ClientSchemeHandler>(Create()), uri] {
    handler->OpenStoresFor(uri);
  });
}

std::unique_ptr<ClientSchemeHandler> ClientSchemeHandlerFactory::Create() const {
  return std::make_unique<ClientSchemeHandler>(settings_);
}

bool ClientSchemeHandlerFactory::ServeMedia(int fd) const { return ServeMediaReads(fd, settings_); }

void ClientSchemeHandlerFactory::OnRequest(WebKitURISchemeRequest* request, gpointer data) {
  ++g_requestsReceived;
  const auto* factory = static_cast<const ClientSchemeHandlerFactory*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> range = RangeOf(request);
  const bool mainDocument = IsMainDocument(request, uri);
  g_object_ref(request);
  GMainContext* main = g_main_context_ref(factory->mainContext_);
  SchemeWorker::Get().Post([handler = std::shared_ptr<ClientSchemeHandler>(factory->Create()),
                            uri = std::move(uri), range = std::move(range), request, main,
                            mainDocument] {
    SchemeAnswer answer = handler->ProcessRequest(uri);
    if (mainDocument && !answer.failure.empty()) {
      std::fprintf(stderr, "Marovane: cannot show %s: %s\n", uri.c_str(), answer.failure.c_str());
    }
    auto done = std::make_shared<Finished>();
    done->plan = PlanResponse(answer, range);
    // A page's own request keeps its status and empty body; the document of a window fails, so
    // that the window can say why instead of staying blank.
    if (mainDocument && (!answer.found || !answer.notice.empty())) {
      done->notice =
          answer.notice.empty() ? "找不到这个地址的文件。\n请检查：地址是否正确。" : answer.notice;
    } else {
      done->body = BodyStream(answer, done->plan, main);
    }
    PostTo(main, [request, done] {
      Finish(request, *done);
      g_object_unref(request);
    });
    g_main_context_unref(main);
  });
}

}  // namespace Orv::Adapter
