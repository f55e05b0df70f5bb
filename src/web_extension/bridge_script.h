#pragma once
// Puts the page bridge into a document: the global `cef` with `cef.message` (ten functions) and
// `cef.fs`. Each of the ten functions calls a native of the same name that lives only in its
// closure, passing its own parameters by position, so the natives are reachable only through
// them; but sendMessage queues its request, and the queue goes to the native sendRequests once
// the script task ends. Web process main thread only.
#include <memory>

#include <jsc/jsc.h>

#include "web_extension/script_context.h"

namespace Orv::Adapter {

class ClientAppExtensionHandler;

// Installs the bridge into `context` (the document's global object), its natives running in
// `handler` for `script`. Fills script->invoker.
void InstallBridge(JSCContext* context, const std::shared_ptr<ScriptContext>& script,
                   ClientAppExtensionHandler& handler);

}  // namespace Orv::Adapter
