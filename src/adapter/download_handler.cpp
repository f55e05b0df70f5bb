#include "adapter/download_handler.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "adapter/download_path.h"
#include "adapter/host_commands.h"
#include "platform/logging.h"
#include "scheme/client_scheme_handler_factory.h"
#include "scheme/scheme_download.h"

namespace Orv::Adapter {
using Scheme::DownloadSource;
using Scheme::OpenDownload;
using Scheme::SaveDownload;

namespace {

constexpr char kWatchedKey[] = "orv-downloads-watched";
constexpr char kFailedKey[] = "orv-download-failed";
constexpr char kMainWindowKey[] = "orv-download-main-window";

GtkWindow* WindowOf(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view) return nullptr;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

GtkWidget* SaveDialog(GtkWindow* parent, const std::string& suggested) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(kSaveDialogTitle, parent, GTK_FILE_CHOOSER_ACTION_SAVE, "取消",
                                  GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  const std::string path = GetDownloadPath(suggested);
  // Without a documents folder the dialog opens on the home folder, the engine's own choice.
  const std::string folder = path.empty() ? g_get_home_dir() : path.substr(0, path.rfind('/'));
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  gtk_file_chooser_set_current_name(chooser, SafeDownloadName(suggested).c_str());
  return dialog;
}

void OnSaveAnswer(GtkDialog* dialog, gint response, gpointer data) {
  g_autoptr(WebKitDownload) download = static_cast<WebKitDownload*>(data);  // held for the dialog
  g_autofree gchar* uri = response == GTK_RESPONSE_ACCEPT
                              ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))
                              : nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (uri) {
    // The dialog has asked before replacing a file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
  } else {
    webkit_download_cancel(download);
  }
}

// Answered later, when the user closes the save dialog; the download waits until then.
gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
  GtkWidget* dialog = SaveDialog(WindowOf(download), suggested ? suggested : "");
  g_signal_connect(dialog, "response", G_CALLBACK(OnSaveAnswer), g_object_ref(download));
  gtk_widget_show(dialog);
  return TRUE;
}

GWeakRef* NewWeakRef(gpointer object) {
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, object);
  return ref;
}

void FreeWeakRef(gpointer ref) {
  g_weak_ref_clear(static_cast<GWeakRef*>(ref));
  delete static_cast<GWeakRef*>(ref);
}

// The main window while it lives, else null.
GObject* MainWindowOf(gpointer weakWindow) {
  return static_cast<GObject*>(g_weak_ref_get(static_cast<GWeakRef*>(weakWindow)));
}

void PostNotice(gpointer weakWindow, int command) {
  g_autoptr(GObject) window = MainWindowOf(weakWindow);
  if (window) PostHostCommand(GTK_WINDOW(window), command);
}

void PostNotice(WebKitDownload* download, int command) {
  PostNotice(g_object_get_data(G_OBJECT(download), kMainWindowKey), command);
}

const char* UriOf(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

void OnFailed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    LOG(ERROR) << "【DownloadHandler】the download of " << UriOf(download)
               << " failed: " << error->message;
    PostNotice(download, ID_DOWNLOAD_FAILED);
  }
}

// The bytes a plain (not content-encoded) answer announced, when it announced any.
guint64 AnnouncedLength(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return 0;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  // An encoded body's length says nothing of the decoded bytes saved.
  if (headers && soup_message_headers_get_one(headers, "Content-Encoding")) return 0;
  return webkit_uri_response_get_content_length(response);
}

// The engine finishes a body its server cut short as if it were whole: such a file is not
// what was asked for, so it is removed and the download fails.
bool FailedCutShort(WebKitDownload* download) {
  const guint64 announced = AnnouncedLength(download);
  const guint64 received = webkit_download_get_received_data_length(download);
  if (announced == 0 || received >= announced) return false;
  LOG(ERROR) << "【DownloadHandler】the download of " << UriOf(download)
             << " failed: the server sent " << received << " of " << announced << " bytes";
  const gchar* destination = webkit_download_get_destination(download);
  if (destination) {
    g_autoptr(GFile) file = g_file_new_for_uri(destination);
    g_file_delete(file, nullptr, nullptr);
  }
  return true;
}

// The engine reports the end of every download here, after "failed" for those that failed.
void OnFinished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey)) return;
  PostNotice(download, FailedCutShort(download) ? ID_DOWNLOAD_FAILED : ID_DOWNLOAD_COMPLETED);
}

// A download of an "orva" URL, which the program reads and saves itself: what it needs between
// its steps, each on the main thread.
struct StoreDownload {
  GWeakRef mainWindow;
  GWeakRef view;  // the window the save dialog belongs to is the view's
  std::shared_ptr<DownloadSource> source;

  StoreDownload(GObject* window, WebKitWebView* asking) {
    g_weak_ref_init(&mainWindow, window);
    g_weak_ref_init(&view, asking);
  }
  ~StoreDownload() {
    g_weak_ref_clear(&mainWindow);
    g_weak_ref_clear(&view);
  }
  StoreDownload(const StoreDownload&) = delete;
  StoreDownload& operator=(const StoreDownload&) = delete;

  void Announce(int command) { PostNotice(&mainWindow, command); }
  GtkWindow* Parent() {
    g_autoptr(GObject) asking = static_cast<GObject*>(g_weak_ref_get(&view));
    if (!asking) return nullptr;
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(asking));
    return gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  }
};

void SaveStoreFile(const std::shared_ptr<StoreDownload>& job, const std::string& path) {
  SaveDownload(job->source, path, g_main_context_default(), [job, path](const std::string& error) {
    if (error.empty()) {
      job->Announce(ID_DOWNLOAD_COMPLETED);
      return;
    }
    LOG(ERROR) << "【DownloadHandler】the download of " << job->source->uri << " failed: " << error;
    job->Announce(ID_DOWNLOAD_FAILED);
  });
}

void AskWhereToSave(const std::shared_ptr<StoreDownload>& job) {
  if (!job->source->found) {
    LOG(ERROR) << "【DownloadHandler】the download of " << job->source->uri
               << " failed: " << job->source->failure;
    job->Announce(ID_DOWNLOAD_FAILED);
    return;
  }
  GtkWidget* dialog = SaveDialog(job->Parent(), job->source->suggestedName);
  auto* held = new std::shared_ptr<StoreDownload>(job);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* answered, gint response, gpointer data) {
        const std::shared_ptr<StoreDownload> download =
            *static_cast<std::shared_ptr<StoreDownload>*>(data);
        g_autofree gchar* path = response == GTK_RESPONSE_ACCEPT
                                     ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(answered))
                                     : nullptr;
        gtk_widget_destroy(GTK_WIDGET(answered));
        // The dialog has asked before replacing a file.
        if (path) SaveStoreFile(download, path);
      }),
      held,
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<StoreDownload>*>(data); },
      GConnectFlags{});
  gtk_widget_show(dialog);
}

// The engine's own download of an "orva" URL fails in its network process ("The URL can't be
// shown"): it is stopped quietly, and the program downloads the URL itself.
bool TakeOver(WebKitWebContext* context, WebKitDownload* download, gpointer weakWindow) {
  const std::string uri = UriOf(download);
  if (g_ascii_strncasecmp(uri.c_str(), "orva:", 5) != 0) return false;
  const ClientSchemeHandlerFactory* factory = ClientSchemeHandlerFactory::Of(context);
  g_autoptr(GObject) window = MainWindowOf(weakWindow);
  webkit_download_cancel(download);
  auto job = std::make_shared<StoreDownload>(window, webkit_download_get_web_view(download));
  if (!factory) {
    LOG(ERROR) << "【DownloadHandler】the download of " << uri << " failed: no orva handler";
    job->Announce(ID_DOWNLOAD_FAILED);
    return true;
  }
  OpenDownload(factory->Create(), uri, g_main_context_default(),
               [job](std::shared_ptr<DownloadSource> source) {
                 job->source = std::move(source);
                 AskWhereToSave(job);
               });
  return true;
}

void OnDownloadStarted(WebKitWebContext* context, WebKitDownload* download, gpointer weakWindow) {
  if (TakeOver(context, download, weakWindow)) return;
  // Each download keeps its own reference: it may outlive the context's handler.
  g_autoptr(GObject) window = MainWindowOf(weakWindow);
  g_object_set_data_full(G_OBJECT(download), kMainWindowKey, NewWeakRef(window), FreeWeakRef);
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(OnFailed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(OnFinished), nullptr);
}

}  // namespace

void WatchDownloads(WebKitWebContext* context, GtkWindow* mainWindow) {
  if (!context || g_object_get_data(G_OBJECT(context), kWatchedKey)) return;
  g_object_set_data(G_OBJECT(context), kWatchedKey, GINT_TO_POINTER(1));
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(OnDownloadStarted), NewWeakRef(mainWindow),
      [](gpointer ref, GClosure*) { FreeWeakRef(ref); }, GConnectFlags{});
}

}  // namespace Orv::Adapter
