#pragma once
// The browser host's face toward the shell: start the engine, connect page requests to the
// shell, show the main browser, hand plugin answers back to the page, shut down in order.
//
// Main thread only, except OrvAdapterPostResponse, which any thread may call at any moment
// between OrvAdapterInitialize and the end of the process.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/program_layout.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkContainer GtkContainer;
typedef struct _WebKitWebContext WebKitWebContext;

// A page request: uid, pluginKey, actionKey (UTF-8), args (UTF-16); valid during the call.
using OnNotifyCallback = void (*)(const char* uid, const char* pluginKey, const char* actionKey,
                                  const char16_t* args);
// The same with args as UTF-8 of `argsBytes` bytes, called on the bridge's reader thread.
using OnPageRequestCallback = void (*)(const char* uid, const char* pluginKey,
                                       const char* actionKey, const char* args, size_t argsBytes);
using UnInitCompletedCallback = void (*)();

// 1: this is the main program and the engine is started; -1: this process was started as a
// sub-process ("--type=") and has nothing more to run. Without a layout no browser is made.
int OrvAdapterInitialize(const char* startupConfig,
                         const std::optional<common::ProgramLayout>& layout);
// Names "UnInitCompleted", "OnNotify" and "OnPageRequest"; 1 when stored, 0 without an adapter
// or for another name. Page requests go to "OnPageRequest" when it is set, else to "OnNotify"
// (args converted on the reader thread then).
int OrvAdapterRegisterCallback(void* callback, const char* name);
// 1: handed on to the page (or dropped when no main browser exists yet); 0: no adapter.
int OrvAdapterPostResponse(const char* uid, const char16_t* result);
// Always 1.
int OrvAdapterUnInitialize();

namespace Orv::Adapter {
class ClientHandler;
class ClientSchemeHandlerFactory;
}  // namespace Orv::Adapter

struct OrvAdapter {
  UnInitCompletedCallback unInitCompleted = nullptr;
  bool requestsWanted = false;
  GtkWindow* parentWnd = nullptr;
  GtkContainer* cefWnd = nullptr;  // the host: a container filling the main window
  std::shared_ptr<Orv::Adapter::ClientHandler> clientHandler;
  WebKitWebContext* context = nullptr;
  const Orv::Adapter::ClientSchemeHandlerFactory* schemeFactory = nullptr;  // lives with context
  std::string appConfig;
  std::optional<common::ProgramLayout> layout;

  void CreateMainBrowser(GtkWindow* parent, const std::string& url);
  void RunMessageLoop();

  bool Initialize(const std::string& startupConfig,
                  const std::optional<common::ProgramLayout>& programLayout);
  bool UnInitialize();
  void CloseWindows();
  // Any thread (a channel's reader): one page request.
  static void OnPageRequest(const std::string& uid, const std::string& pluginKey,
                            const std::string& actionKey, std::string_view args);
  void FillCefSettings();
  GtkContainer* CreateCefWindow(GtkWindow* parent);
  void CreateBrowser(const std::string& url);
};

// Empty before OrvAdapterInitialize and after OrvAdapterUnInitialize.
extern std::atomic<OrvAdapter*> g_adapter;
