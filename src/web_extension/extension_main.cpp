// The web-process side of the browser host, loaded by the engine into every web process of the
// program. The engine calls the entry point once, before any page exists.
#include <webkit2/webkit-web-extension.h>

#include "web_extension/web_process.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  Orv::WebProcess::Start(extension, data);
}
