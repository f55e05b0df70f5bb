#include "web_extension/bridge_script.h"

#include <array>
#include <vector>

#include "web_extension/client_app.h"
#include "web_extension/client_app_extension_handler.h"
#include "web_extension/scripts/bridge_functions.js.h"
#include "web_extension/scripts/bridge_globals.js.h"

namespace Orv::Adapter {
namespace {

constexpr char kSourceUri[] = "marovane://bridge";

constexpr std::array<const char*, 11> kNatives = {
    "sendMessage",      "setMessageCallback",    "openFile",
    "openFileCallback", "removeMessageCallback", "createGuid",
    "getExePath",       "getAppConfig",          "getHomeUrl",
    "setRpkPwd",        "sendRequests"};

struct NativeBinding {
  const char* name;
  std::shared_ptr<ScriptContext> script;
  ClientAppExtensionHandler* handler;
};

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
  binding->handler->Execute(binding->name, NativeCall{*binding->script, context, values}, retval);
  if (!retval) return jsc_value_new_undefined(context);
  return JSC_VALUE(g_object_ref(retval.get()));
}

void FreeBinding(gpointer data) { delete static_cast<NativeBinding*>(data); }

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
  if (!install || !jsc_value_is_function(install.get())) return;
  GPtrArray* natives = g_ptr_array_new_with_free_func(g_object_unref);
  for (const char* name : kNatives) {
    g_ptr_array_add(natives,
                    jsc_value_new_function_variadic(context, name, G_CALLBACK(RunNative),
                                                    new NativeBinding{name, script, &handler},
                                                    FreeBinding, JSC_TYPE_VALUE));
  }
  JsValueRef invoker = JsValueRef::Adopt(jsc_value_function_callv(
      install.get(), natives->len, reinterpret_cast<JSCValue**>(natives->pdata)));
  g_ptr_array_unref(natives);
  if (jsc_context_get_exception(context) != nullptr) {
    LogAndClearException(context, "the bridge's installation");
    return;
  }
  if (invoker && jsc_value_is_function(invoker.get())) script->invoker = std::move(invoker);
}

}  // namespace Orv::Adapter
