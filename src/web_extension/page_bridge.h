#pragma once
// The page bridge in a web process: `cef.message` in every new document of every frame, the
// callback registry fed by the program's "Response" messages, and registrations forgotten as
// soon as their document goes. Also points this process's program log at the program folder.
// Web process main thread only.
#include <string>

typedef struct _WebKitWebExtension WebKitWebExtension;

namespace Orv::Adapter {

// `homeUrl` as the program handed it over (UTF-8).
void StartPageBridge(WebKitWebExtension* extension, const std::string& programFolder,
                     const std::string& startupConfig, const std::string& homeUrl);

}  // namespace Orv::Adapter
