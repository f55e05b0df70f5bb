#pragma once
// The web process's application object: the start-up configuration it was handed and the page
// callback registry. Pages register a callback per uid; every "Response" the program sends is
// delivered by uid to the callback registered for it, in the document that registered it.
//
// One registry per web process, shared by all its pages and frames. A registration lasts until
// the page removes it or its document goes (ReleaseContext): the engine would still run a
// callback of a document that has gone, so the registry must forget it. Web process main thread
// only; the lock is re-entrant because a callback may register or remove during its delivery.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "web_extension/js_value_ref.h"

namespace Orv::Adapter {

class ClientApp {
 public:
  // One registration.
  struct MessageCallback {
    int browserId = 0;       // the registering page
    int frameId = 0;         // low 32 bits of the registering frame's id
    uint64_t contextId = 0;  // the registering document
    JsValueRef invoker;      // (function, this, text) -> function.call(this, text), made before
                             // the document's own scripts ran
    JsValueRef object;       // `this` of the callback: the document's global object
    JsValueRef function;     // whatever the page passed
  };

  explicit ClientApp(std::string appConfig);
  ClientApp(const ClientApp&) = delete;
  ClientApp& operator=(const ClientApp&) = delete;

  // The start-up configuration this process was handed; the same text on every call.
  std::string GetAppConfig() const { return appConfig_; }

  // The first registration of a uid wins; a later one is dropped.
  void SetMessageCallback(const std::string& uid, MessageCallback record);
  // True when an entry was removed.
  bool RemoveMessageCallback(const std::string& uid);
  // Drops every registration made in the document `contextId`.
  void ReleaseContext(uint64_t contextId);
  // Delivers a "Response" (items: uid, result) to the callback of its uid. True only when that
  // callback ran and returned the boolean true. The registration stays.
  bool OnProcessMessageReceived(const std::string& name, const std::vector<std::string>& items);

  size_t CallbackCount() const;

 private:
  bool Deliver(const std::vector<std::string>& items);

  std::string appConfig_;
  mutable std::recursive_mutex lock_;
  std::map<std::string, MessageCallback> callbacks_;
};

// Runs `record`'s function with `text` as its only argument; true when it returned true.
// Whatever the function throws is cleared.
bool RunCallback(const ClientApp::MessageCallback& record, const std::string& text);

}  // namespace Orv::Adapter
