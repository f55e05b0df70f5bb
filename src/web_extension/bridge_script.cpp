/*
 * Installs the page bridge into one document. It evaluates three embedded scripts: the globals, a
 * script whose result is the install function, and the text batch helper. It then builds a plain
 * object holding one script function per entry of Natives(), each routed through RunNative into
 * the handler. It calls install with that object and the batch helper, and stores the returned
 * invoker and its `batch`, `state` and `settle` properties in the ScriptContext. Later deliveries
 * and natives read them from there.
 */
#include "web_extension/bridge_script.h"

#include <vector>

#include "web_extension/client_app.h"
#include "web_extension/client_app_extension_handler.h"
#include "web_extension/scripts/bridge_functions.js.h"
#include "web_extension/scripts/bridge_globals.js.h"
#include "web_extension/scripts/text_batch.js.h"

namespace Orv::WebProcess {

using Adapter::ClientAppExtensionHandler;
using Adapter::LogAndClearException;
using Adapter::Native;
using Adapter::NativeCall;
using Adapter::Natives;
namespace {

// Passed to every evaluation, so an exception raised while the bridge scripts run is reported
// against this URI.
constexpr char kSourceUri[] = "marovane://bridge";

// User data of one native function. The engine owns it and frees it through FreeBinding when the
// function goes. `script` is shared, so the ScriptContext lives at least as long as any bridge
// function of its document. `native` points into the static table of Natives(), which lasts for
// the whole process.
struct NativeBinding {
  const Native* native;
  std::shared_ptr<ScriptContext> script;
  ClientAppExtensionHandler* handler;
};

// The arguments are borrowed for the call and are not referenced. A call with no arguments may
// arrive with a null array, which leaves `values` empty.
JSCValue* RunNative(GPtrArray* arguments, gpointer data) {
  auto* binding = static_cast<NativeBinding*>(data);
  JSCContext* context = jsc_context_get_current();
  std::vector<JSCValue*> values;
  if (arguments) {
    values.reserve(arguments->len);
    for (guint i = 0; i < arguments->len; ++i) {
      values.push_back(static_cast<JSCValue*>(g_ptr_array_index(arguments, i)));
    }
  }
  JsValueRef retval;
  binding->handler->Execute(*binding->native, NativeCall{*binding->script, context, values},
                            retval);
  // A native that returned false or set nothing leaves `retval` empty, so the page gets undefined.
  if (!retval) return jsc_value_new_undefined(context);
  // The extra reference keeps the value alive for the engine after `retval` releases its own.
  return JSC_VALUE(g_object_ref(retval.get()));
}

void FreeBinding(gpointer data) { delete static_cast<NativeBinding*>(data); }

// Returns an empty reference when the script threw, after logging and clearing the exception.
// Callers test that instead of the context.
JsValueRef Evaluate(JSCContext* context, const char* code) {
  JsValueRef value =
      JsValueRef::Adopt(jsc_context_evaluate_with_source_uri(context, code, -1, kSourceUri, 1));
  if (jsc_context_get_exception(context) != nullptr) {
    LogAndClearException(context, "the bridge script");
    return {};
  }
  return value;
}

}  // namespace

void InstallBridge(JSCContext* context, const std::shared_ptr<ScriptContext>& script,
                   ClientAppExtensionHandler& handler) {
  Evaluate(context, kBridgeGlobalsJs);
  const JsValueRef install = Evaluate(context, kBridgeFunctionsJs);
  const JsValueRef batch = Evaluate(context, kTextBatchJs);
  // Nothing is installed when a script failed. `script->invoker` stays empty, so callbacks
  // registered in this document are never run by RunCallback.
  if (!install || !jsc_value_is_function(install.get()) || !batch) return;
  // Reachable only from the bridge's functions, which keep it in their closure.
  const JsValueRef natives = JsValueRef::Adopt(jsc_value_new_object(context, nullptr, nullptr));
  for (const Native& native : Natives()) {
    const JsValueRef function = JsValueRef::Adopt(jsc_value_new_function_variadic(
        context, native.name, G_CALLBACK(RunNative), new NativeBinding{&native, script, &handler},
        FreeBinding, JSC_TYPE_VALUE));
    jsc_value_object_set_property(natives.get(), native.name, function.get());
  }
  // install(natives, batch) returns the invoker, a function that also carries the batch helper,
  // its state object and the settle function as properties.
  JsValueRef invoker = JsValueRef::Adopt(jsc_value_function_call(
      install.get(), JSC_TYPE_VALUE, natives.get(), JSC_TYPE_VALUE, batch.get(), G_TYPE_NONE));
  if (jsc_context_get_exception(context) != nullptr) {
    LogAndClearException(context, "the bridge's installation");
    return;
  }
  if (!invoker || !jsc_value_is_function(invoker.get())) return;
  script->batch = JsValueRef::Adopt(jsc_value_object_get_property(invoker.get(), "batch"));
  script->batchState = JsValueRef::Adopt(jsc_value_object_get_property(invoker.get(), "state"));
  script->settle = JsValueRef::Adopt(jsc_value_object_get_property(invoker.get(), "settle"));
  script->invoker = std::move(invoker);
  // One undefined value, made once per document and kept for reuse.
  script->undefinedValue = JsValueRef::Adopt(jsc_value_new_undefined(context));
}

}  // namespace Orv::WebProcess
