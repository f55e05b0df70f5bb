#pragma once
// Serves the "orva" scheme to a WebKit web context: each request is handed to a
// ClientSchemeHandler on the scheme worker thread and finished on the GTK main thread. Pages of
// other schemes cannot load it. The engine's media player reads "orva" media through the web
// processes' media roads (scheme/media_read_service.h), which the factory serves too.
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/program_layout.h"
#include "scheme/client_scheme_handler.h"

namespace Orv::Adapter {

class ClientSchemeHandlerFactory {
 public:
  // Call once per context on the GTK main thread, before the context loads any page. The
  // stores are those of the layout's packages/ and data/; `packageKey` opens the ".wpk" ones.
  // The factory lives as long as the context.
  static ClientSchemeHandlerFactory* Register(WebKitWebContext* context,
                                              const common::ProgramLayout& layout,
                                              const std::string& packageKey);

  // The factory registered for `context`; null when there is none.
  static const ClientSchemeHandlerFactory* Of(WebKitWebContext* context);

  // How many "orva" requests have reached any factory of this process.
  static uint64_t RequestsReceived();

  ~ClientSchemeHandlerFactory();
  ClientSchemeHandlerFactory(const ClientSchemeHandlerFactory&) = delete;
  ClientSchemeHandlerFactory& operator=(const ClientSchemeHandlerFactory&) = delete;

  // Opens, on the scheme worker, the stores the first request for `uri` reads, so that it finds
  // them open: a keyed open costs the key derivation, which can run while the engine starts.
  void OpenStoresAhead(const std::string& uri) const;

  // A handler for one request.
  std::unique_ptr<ClientSchemeHandler> Create() const;

  // Answers the media reads of a web process on `fd` (taken over); false when it cannot.
  bool ServeMedia(int fd) const;

 private:
  explicit ClientSchemeHandlerFactory(std::shared_ptr<const Scheme::SchemeSettings> settings);
  static void OnRequest(WebKitURISchemeRequest* request, gpointer factory);

  std::shared_ptr<const Scheme::SchemeSettings> settings_;
  GMainContext* mainContext_;
};

}  // namespace Orv::Adapter
