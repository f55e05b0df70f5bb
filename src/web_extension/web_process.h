#pragma once
// The state one web process keeps: what the program handed it at start (program folder,
// start-up configuration, engine log) and its pages. Web process main thread only.
#include <string>

typedef struct _WebKitWebExtension WebKitWebExtension;
typedef struct _GVariant GVariant;

namespace Orv::WebProcess {

struct StartData {
  std::string programFolder;
  std::string startupConfig;
  std::string engineLogFile;
  std::string homeUrl;  // UTF-8
};

// Reads the start data and watches every page the process gets.
void Start(WebKitWebExtension* extension, const GVariant* data);
// What the program handed this process.
const StartData& Data();
// Reads the start data out of the a{sv} the program sends; missing keys read empty.
StartData ReadStartData(const GVariant* data);

}  // namespace Orv::WebProcess
