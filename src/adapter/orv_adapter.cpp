/*
 * Implements the C entry points the shell calls, all working on one OrvAdapter record held in
 * g_adapter. Initialize builds the web context and scheme factory, CreateMainBrowser adds a host
 * box to the shell's window and has a ClientHandler fill it, RunMessageLoop runs GTK until the
 * browsers are gone, and UnInitialize tears down in reverse. Page requests leave through callbacks
 * kept in atomics, because channel reader threads read them. Plugin answers enter through
 * OrvAdapterPostResponse from any thread.
 */
#include "adapter/orv_adapter.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "adapter/client_handler.h"
#include "adapter/engine_setup.h"
#include "adapter/load_error_handler.h"
#include "common/common_function.h"
#include "common/utf16_text.h"
#include "common/word_scan.h"
#include "platform/message_box.h"
#include "scheme/client_scheme_handler_factory.h"
#include "settings/shell_settings.h"
#include "shell/command_line.h"
#include "shell/log_position.h"

// Atomic because OrvAdapterPostResponse and OrvAdapterRegisterCallback read it without taking
// g_adapterLock.
std::atomic<OrvAdapter*> g_adapter{nullptr};

namespace {

constexpr const char* kLogSource = "OrvAdapter.cpp";

// Read by the static OnPageRequest on a reader thread; UnInitialize clears them before anything
// else is torn down.
std::atomic<OnNotifyCallback> g_onNotify{nullptr};
std::atomic<OnPageRequestCallback> g_onPageRequest{nullptr};
// Serializes only initialization and shut-down; registration and answers do not take it.
std::mutex g_adapterLock;

// GTK says nothing when it finds no display; the user and the log should know.
void ReportNoDisplay() {
  const char* display = g_getenv("DISPLAY");
  const std::string shown = display != nullptr && *display != '\0'
                                ? std::string("\"") + display + "\""
                                : "(DISPLAY unset)";
  std::fprintf(stderr, "Marovane: cannot open the display %s; no window can be shown.\n",
               shown.c_str());
  LOG(ERROR) << "【OrvAdapter::Initialize】cannot open the display " << shown
             << "; no window can be shown.";
}

}  // namespace

// Each call makes a new record and replaces g_adapter without freeing the previous one;
// Initialize's false becomes -1.
int OrvAdapterInitialize(const char* startupConfig,
                         const std::optional<common::ProgramLayout>& layout) {
  std::lock_guard<std::mutex> lock(g_adapterLock);
  // The record is never freed: answers from other threads may still look at it.
  auto* adapter = new OrvAdapter;
  g_adapter = adapter;
  return adapter->Initialize(startupConfig ? startupConfig : "", layout) ? 1 : -1;
}

// Names must match exactly. requestsWanted is read only when CreateBrowser first builds the
// ClientHandler, so page requests reach the shell only if one of these callbacks is registered
// before CreateMainBrowser.
int OrvAdapterRegisterCallback(void* callback, const char* name) {
  OrvAdapter* adapter = g_adapter.load();
  if (!adapter || !name) return 0;
  if (std::string(name) == "UnInitCompleted") {
    adapter->unInitCompleted = reinterpret_cast<UnInitCompletedCallback>(callback);
    return 1;
  }
  if (std::string(name) == "OnNotify") {
    g_onNotify = reinterpret_cast<OnNotifyCallback>(callback);
    adapter->requestsWanted = true;
    return 1;
  }
  if (std::string(name) == "OnPageRequest") {
    g_onPageRequest = reinterpret_cast<OnPageRequestCallback>(callback);
    adapter->requestsWanted = true;
    return 1;
  }
  return 0;
}

// A null uid becomes "" and a null result an empty answer.
int OrvAdapterPostResponse(const char* uid, const char16_t* result) {
  if (!g_adapter.load()) return 0;
  // A plugin's answer can be many MiB: its length is found a block at a time.
  const std::u16string_view text =
      result ? std::u16string_view(result, commonFunction::Utf16Length(result)) : u"";
  Orv::Adapter::ClientHandler::SendResponse(uid ? uid : "", text);
  return 1;
}

// Callbacks are cleared first so a reader thread finds none while teardown runs; the record stays
// allocated after g_adapter is emptied.
int OrvAdapterUnInitialize() {
  std::lock_guard<std::mutex> lock(g_adapterLock);
  if (OrvAdapter* adapter = g_adapter.load()) {
    g_onNotify = nullptr;
    g_onPageRequest = nullptr;
    adapter->UnInitialize();
    g_adapter = nullptr;
  }
  return 1;
}

bool OrvAdapter::Initialize(const std::string& startupConfig,
                            const std::optional<common::ProgramLayout>& programLayout) {
  appConfig = startupConfig;
  layout = programLayout;
  // WebKit starts its own helper processes; one of ours started as a sub-process has no work.
  if (shell::FindTypeSwitch() == 0) return false;
  // Still reports success, but no context is made; CreateBrowser then returns at once, and
  // RunMessageLoop skips gtk_main because no handler exists.
  if (!platform::EnsureDisplay()) {  // no window can be made; the shell ends
    ReportNoDisplay();
    return true;
  }
  FillCefSettings();
  return true;
}

// The UTF-8 callback gets the bytes with their length, not a terminated string. The UTF-16 copy
// for OnNotify lives only during the call. With neither callback set, the request is dropped.
void OrvAdapter::OnPageRequest(const std::string& uid, const std::string& pluginKey,
                               const std::string& actionKey, std::string_view args) {
  if (OnPageRequestCallback callback = g_onPageRequest.load()) {
    callback(uid.c_str(), pluginKey.c_str(), actionKey.c_str(), args.data(), args.size());
  } else if (OnNotifyCallback notify = g_onNotify.load()) {
    notify(uid.c_str(), pluginKey.c_str(), actionKey.c_str(),
           commonFunction::Utf8ToUtf16(args).c_str());
  }
}

void OrvAdapter::CreateMainBrowser(GtkWindow* parent, const std::string& url) {
  parentWnd = parent;
  cefWnd = CreateCefWindow(parent);
  CreateBrowser(url);
  LOG_AT_POSITION(kLogSource, 141, INFO) << "【OrvAdapter::CreateMainBrowser】已创建浏览器主窗口!";
}

void OrvAdapter::RunMessageLoop() {
  LOG_AT_POSITION(kLogSource, 178, INFO) << "【OrvAdapter::RunMessageLoop】开启CefMessageLoop.";
  // Ends when the last browser closes or the main window goes.
  if (clientHandler && clientHandler->BrowserCount() > 0) gtk_main();
}

GtkContainer* OrvAdapter::CreateCefWindow(GtkWindow* parent) {
  GtkWidget* host = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(host, "OrvAdapterCEFWnd");
  // The host goes with the main window when the user closes it.
  g_signal_connect(host, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<OrvAdapter*>(self)->cefWnd = nullptr;
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(parent), host);
  gtk_widget_show(host);
  return GTK_CONTAINER(host);
}

void OrvAdapter::CreateBrowser(const std::string& url) {
  if (!context) return;
  const std::string uri = Orv::Adapter::StartUri(url);
  // The start page's stores open on the scheme worker while the engine starts its processes.
  if (schemeFactory) schemeFactory->OpenStoresAhead(uri);
  // Made once and reused; requestCallback and serveMedia are fixed here, and the factory pointer
  // is copied into the closure.
  if (!clientHandler) {
    clientHandler = std::make_shared<Orv::Adapter::ClientHandler>(Orv::Adapter::BrowserSettings(),
                                                                  Orv::Adapter::ContentManager());
    if (requestsWanted) clientHandler->requestCallback = &OrvAdapter::OnPageRequest;
    if (schemeFactory) {
      clientHandler->serveMedia = [factory = schemeFactory](int fd) {
        return factory->ServeMedia(fd);
      };
    }
  }
  clientHandler->mainWindow = parentWnd;
  if (layout) clientHandler->errorPage = Orv::Adapter::ErrorPagePath(layout->folder);
  // Expand and fill make the view take the whole host box.
  gtk_widget_set_hexpand(GTK_WIDGET(cefWnd), TRUE);
  clientHandler->CreateMainBrowser(cefWnd, context, uri);
  if (GtkWidget* view = GTK_WIDGET(clientHandler->GetMainBrowser())) {
    gtk_box_set_child_packing(GTK_BOX(cefWnd), view, TRUE, TRUE, 0, GTK_PACK_START);
  }
}

void OrvAdapter::CloseWindows() {
  if (clientHandler) {
    // Pop-ups close before the main browser, and the host goes last unless the main window already
    // took it.
    clientHandler->ClosePopupBrowsers();
    clientHandler->CloseMainBrowser();
  }
  if (cefWnd) gtk_widget_destroy(GTK_WIDGET(cefWnd));
}

void OrvAdapter::FillCefSettings() {
  // The engine's extension, cache and log live in the program folder: without it no browser.
  if (!layout) {
    LOG(ERROR)
        << "【OrvAdapter::FillCefSettings】the program folder is unknown; no browser is made";
    return;
  }
  context = Orv::Adapter::CreateWebContext(*layout, appConfig);
  schemeFactory = Orv::Adapter::ClientSchemeHandlerFactory::Register(
      context, *layout, g_shellSettings->GetPackageKey());
}

bool OrvAdapter::UnInitialize() {
  // Windows close before the engine shuts down, and the shell's completion callback runs after
  // that but before the handler is released.
  CloseWindows();
  Orv::Adapter::ShutDownEngine();
  context = nullptr;
  schemeFactory = nullptr;
  if (unInitCompleted) unInitCompleted();
  LOG_AT_POSITION(kLogSource, 105, INFO) << "OrvAdapter.UnInitialize 执行了.";
  // Moving the handler out first leaves the member empty while the handler's destructor runs.
  std::shared_ptr<Orv::Adapter::ClientHandler> handler = std::move(clientHandler);
  handler.reset();
  parentWnd = nullptr;
  cefWnd = nullptr;
  unInitCompleted = nullptr;
  requestsWanted = false;
  return true;
}
