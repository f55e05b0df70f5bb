#pragma once
// Puts the page bridge into a document: the global `cef` with `cef.message` (ten functions) and
// `cef.fs`. Each of the ten functions calls the native of the same name (every native of the
// table Natives(), in an object that lives only in their closure, so the natives are reachable
// only through them); but sendMessage queues its request, and the queue goes to the native
// sendRequests once the script task ends. Web process main thread only.
#include <memory>

#include <jsc/jsc.h>

#include "web_extension/script_context.h"

namespace Orv::Adapter {
class ClientAppExtensionHandler;
}

namespace Orv::WebProcess {

// Installs the bridge into `context` (the document's global object), its natives running in
// `handler` for `script`. Fills script->invoker.
void InstallBridge(JSCContext* context, const std::shared_ptr<ScriptContext>& script,
                   Adapter::ClientAppExtensionHandler& handler);

}  // namespace Orv::WebProcess
