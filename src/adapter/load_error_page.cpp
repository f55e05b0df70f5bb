/*
 * Builds the static HTML page shown for a failed load. LoadFailureText passes an orva scheme error
 * through as written and puts any other engine error inside a fixed sentence with a checklist.
 * BuiltInErrorPage lays out that text with the address and a log hint, escaping every piece of
 * outside text.
 */
#include "adapter/load_error_page.h"

#include <glib.h>

#include "scheme/client_scheme_handler.h"

namespace Orv::Adapter {
namespace {

constexpr char kTitle[] = "页面无法显示";
constexpr char kLogHint[] =
    "详细原因写在程序文件夹 logs 文件夹中的日志里（程序文件夹中没有 logs 文件夹时不写日志）。";

// Invalid UTF-8 is repaired first, because g_markup_escape_text expects valid text.
std::string Escaped(const std::string& text) {
  g_autofree gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  g_autofree gchar* escaped = g_markup_escape_text(valid, -1);
  return escaped;
}

std::string Paragraphs(const std::string& text) {
  std::string html;
  size_t start = 0;
  // Empty lines are skipped, so "a\n\nb\n" gives two paragraphs; the empty piece after the
  // trailing newline makes end npos and ends the loop.
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty()) html += "<p>" + Escaped(line) + "</p>\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return html;
}

}  // namespace

std::string LoadFailureText(const GError* error) {
  if (error != nullptr && error->domain == Scheme::SchemeLoadErrorQuark()) return error->message;
  const std::string engine = error != nullptr && error->message ? error->message : "";
  return "无法打开这个页面（" + engine + "）。\n请检查：地址是否正确，网络和服务器是否可用。";
}

std::string BuiltInErrorPage(const std::string& uri, const std::string& text) {
  return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>") + kTitle +
         "</title><style>body{font-family:sans-serif;margin:3em;line-height:1.6}"
         "p.address{color:#555;word-break:break-all}</style></head><body><h1>" +
         kTitle + "</h1>\n" + Paragraphs(text) + "<p class=\"address\">地址：" + Escaped(uri) +
         "</p>\n<p>" + kLogHint + "</p></body></html>";
}

}  // namespace Orv::Adapter
