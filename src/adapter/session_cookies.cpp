#include "adapter/session_cookies.h"

namespace Orv::Adapter {
namespace {

constexpr int kKeptSeconds = 400 * 24 * 60 * 60;

void OnAllCookies(GObject* source, GAsyncResult* result, gpointer) {
  WebKitCookieManager* manager = WEBKIT_COOKIE_MANAGER(source);
  GList* cookies = webkit_cookie_manager_get_all_cookies_finish(manager, result, nullptr);
  for (GList* item = cookies; item != nullptr; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    if (soup_cookie_get_expires(cookie) != nullptr) continue;
    // Replaces the session cookie of the same name, domain and path; the change that follows
    // finds no session cookie left.
    SoupCookie* kept = soup_cookie_copy(cookie);
    soup_cookie_set_max_age(kept, kKeptSeconds);
    webkit_cookie_manager_add_cookie(manager, kept, nullptr, nullptr, nullptr);
    soup_cookie_free(kept);
  }
  g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
}

void OnCookiesChanged(WebKitCookieManager* manager, gpointer) {
  webkit_cookie_manager_get_all_cookies(manager, nullptr, OnAllCookies, nullptr);
}

}  // namespace

void KeepSessionCookies(WebKitCookieManager* manager) {
  g_signal_connect(manager, "changed", G_CALLBACK(OnCookiesChanged), nullptr);
}

}  // namespace Orv::Adapter
