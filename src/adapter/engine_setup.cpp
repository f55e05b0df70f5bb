#include "adapter/engine_setup.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "adapter/cookie_store.h"
#include "adapter/engine_log.h"
#include "adapter/session_cookies.h"
#include "common/common_function.h"
#include "platform/logging.h"
#include "protocol/cookie_jar.h"
#include "protocol/process_messages.h"
#include "settings/shell_settings.h"
#include "shell/shell_utils.h"

namespace Orv::Adapter {
namespace {

WebKitWebContext* g_context = nullptr;
WebKitSettings* g_settings = nullptr;
WebKitUserContentManager* g_contentManager = nullptr;

GVariant* ExtensionData(const std::string& programFolder, const std::string& startupConfig) {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&data, "{sv}", Protocol::kInitProgramFolder,
                        g_variant_new_string(programFolder.c_str()));
  g_variant_builder_add(&data, "{sv}", Protocol::kInitStartupConfig,
                        g_variant_new_string(startupConfig.c_str()));
  g_variant_builder_add(&data, "{sv}", Protocol::kInitEngineLogFile,
                        g_variant_new_string(EngineLogFile().c_str()));
  g_variant_builder_add(&data, "{sv}", Protocol::kInitCookies,
                        g_variant_new_string(CookieStartData().c_str()));
  // shell.ini is read here once; the web processes read no settings file of their own.
  const std::string homeUrl =
      commonFunction::ToNarrow(commonFunction::ToWide(g_shellSettings->GetUrl(), 0), 65001);
  g_variant_builder_add(&data, "{sv}", Protocol::kInitHomeUrl,
                        g_variant_new_string(homeUrl.c_str()));
  return g_variant_builder_end(&data);
}

// A web process that starts later gets the cookies as they are then.
void RefreshExtensionData(WebKitWebContext* context, gpointer folderAndConfig) {
  const auto* pair = static_cast<const std::pair<std::string, std::string>*>(folderAndConfig);
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, ExtensionData(pair->first, pair->second));
}

// The engine's cookies, cache and storage hold the servers' session cookies: only the user may
// enter the folder, however it came to be there.
void KeepPrivate(const std::string& folder) {
  g_mkdir_with_parents(folder.c_str(), 0700);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  const bool ok =
      fd >= 0 && fstat(fd, &info) == 0 && info.st_uid == geteuid() && fchmod(fd, 0700) == 0;
  if (fd >= 0) close(fd);
  if (!ok) LOG(ERROR) << "【EngineSetup】cannot make \"" << folder << "\" private to the user";
}

WebKitWebsiteDataManager* DataManager(const common::ProgramLayout& layout) {
  // Everything the engine keeps lies in the program's temp folder, which may be cleared at start.
  const std::string& cache = layout.tempCache;
  KeepPrivate(cache);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-cache-directory", cache.c_str(), "base-data-directory",
                                      (cache + "/data").c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager);
  webkit_cookie_manager_set_persistent_storage(cookies, (cache + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  if (g_shellSettings->GetPersistSessionCookies() == "0") KeepSessionCookies(cookies);
  return manager;
}

WebKitSettings* MakeSettings() {
  return webkit_settings_new_with_settings(
      "javascript-can-access-clipboard", TRUE, "enable-html5-local-storage", TRUE,
      "enable-html5-database", TRUE, "enable-media-stream", TRUE, "enable-mediasource", TRUE,
      "enable-page-cache", FALSE, "javascript-can-open-windows-automatically", TRUE,
      "enable-developer-extras", TRUE, "media-playback-requires-user-gesture", FALSE, nullptr);
}

std::vector<std::string> ServerOrigins() {
  std::vector<std::string> patterns;
  for (const std::string& url :
       {g_shellSettings->GetBaseUrl(), g_shellSettings->GetUploadUrl(),
        g_shellSettings->GetServerUrl(), g_shellSettings->GetStaticImageUrl()}) {
    g_autoptr(GUri) uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) continue;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if (host && *host && (g_strcmp0(scheme, "http") == 0 || g_strcmp0(scheme, "https") == 0)) {
      std::string pattern = std::string(scheme) + "://" + host;
      if (g_uri_get_port(uri) > 0) pattern += ":" + std::to_string(g_uri_get_port(uri));
      patterns.push_back(pattern + "/*");
    }
  }
  return patterns;
}

}  // namespace

const char* const* CorsAllowlist() {
  static const std::vector<std::string> patterns = ServerOrigins();
  static const std::vector<const char*> list = [] {
    std::vector<const char*> items;
    items.reserve(patterns.size() + 1);
    for (const std::string& pattern : patterns) items.push_back(pattern.c_str());
    items.push_back(nullptr);
    return items;
  }();
  return list.size() > 1 ? list.data() : nullptr;
}

// The player takes only the schemes this lists; "orva" media is read by the extension's source.
void AllowOrvaMedia() {
  constexpr char kAllowed[] = "WEBKIT_GST_ALLOWED_URI_PROTOCOLS";
  const char* before = g_getenv(kAllowed);
  std::string allowed = before && *before ? std::string(before) + ",orva" : "orva";
  g_setenv(kAllowed, allowed.c_str(), TRUE);
  // The engine's switches for its adaptive-streaming demuxers, which would fetch each segment
  // through a source of its own, an "orva" one included, for a playlist of any origin.
  g_unsetenv("WEBKIT_GST_ENABLE_HLS_SUPPORT");
  g_unsetenv("WEBKIT_GST_ENABLE_DASH_SUPPORT");
}

WebKitWebContext* CreateWebContext(const common::ProgramLayout& layout,
                                   const std::string& startupConfig) {
  if (g_context) return g_context;
  StartEngineLog(
      layout.DailyLog(common::kEngineLogStem, ShellUtils::GetInstance()->GetDateString()));
  g_autoptr(WebKitWebsiteDataManager) manager = DataManager(layout);
  g_context = webkit_web_context_new_with_website_data_manager(manager);
  const char* const languages[] = {"zh-CN", nullptr};
  webkit_web_context_set_preferred_languages(g_context, languages);
  webkit_web_context_set_cache_model(g_context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  webkit_web_context_set_web_extensions_directory(g_context, layout.webExtension.c_str());
  OpenCookieStore(layout, g_shellSettings->GetPersistSessionCookies() == "0", g_context);
  using FolderAndConfig = std::pair<std::string, std::string>;
  g_signal_connect(g_context, "initialize-web-extensions", G_CALLBACK(RefreshExtensionData),
                   new FolderAndConfig(layout.folder, startupConfig));
  g_settings = MakeSettings();
  g_contentManager = webkit_user_content_manager_new();
  return g_context;
}

WebKitSettings* BrowserSettings() { return g_settings; }
WebKitUserContentManager* ContentManager() { return g_contentManager; }

WebKitWebsitePolicies* WebsitePolicies() {
  // The engine's default lets media start only without sound.
  static WebKitWebsitePolicies* const policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  return policies;
}

std::string StartUri(const std::string& url) {
  if (!url.empty() && url.front() == '/') {
    // A file name is the locale's bytes as they lie on disk: escaped as they are.
    g_autofree gchar* uri = g_filename_to_uri(url.c_str(), nullptr, nullptr);
    return uri ? uri : url;
  }
  // shell.ini is in the locale's encoding; the engine takes an escaped URL. Escapes already in
  // the text and the characters that delimit a URL's parts stay as they are.
  const std::string text = commonFunction::AnsiToUtf8(url.c_str());
  g_autofree gchar* escaped = g_uri_escape_string(text.c_str(), "!#$%&'()*+,/:;=?@[]~", FALSE);
  return escaped ? escaped : text;
}

void ShutDownEngine() {
  FlushCookieStore();
  g_clear_object(&g_contentManager);
  g_clear_object(&g_settings);
  g_clear_object(&g_context);
  StopEngineLog();
}

}  // namespace Orv::Adapter
