/*
 * Builds the About page HTML from the versions of the program, WebKitGTK, GTK, JavaScriptCore and
 * the OS. CurrentVersions reads them from the libraries' runtime version calls, /etc/os-release
 * and uname. AboutPage escapes each value and lays the values out as table rows, followed by a
 * fixed notice.
 */
#include "scheme/about_page.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <sys/utsname.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <utility>
#include <vector>

namespace Orv::Scheme {
namespace {

// Major 2, minor 40, micro 5 give "2.40.5".
std::string Version(unsigned major, unsigned minor, unsigned micro) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

// PRETTY_NAME of os-release, then the kernel: "Debian GNU/Linux 12 (bookworm), Linux 6.1.0".
std::string OsVersion() {
  std::string name;
  std::ifstream release("/etc/os-release");
  // The loop reads the whole file, so the last PRETTY_NAME line wins; a missing file gives no
  // lines and leaves the name empty.
  for (std::string line; std::getline(release, line);) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=".
    name = line.substr(12);
    // Only one pair of double quotes is stripped, and only when both ends carry one; single quotes
    // and escapes stay as written.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
    }
  }
  struct utsname system {};
  if (uname(&system) == 0) {
    // The comma is added only after a name, so without os-release the result is just "Linux
    // 6.1.0"; if uname fails, only the name remains.
    name += (name.empty() ? "" : ", ") + std::string(system.sysname) + " " + system.release;
  }
  return name;
}

// Quotes pass through unchanged; the values are placed only in cell text.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// This leaves a div open that the closing tags in AboutPage close.
constexpr char kOpening[] =
    "<html><head><title>About Version</title></head><body><div><br><br><br>"
    "<table align=\"center\">";
constexpr char kNotice[] =
    "<p>本软件及其所含程序、数据与文档的著作权归权利人所有，受著作权法及相关国际条约保护。"
    "未经权利人书面许可，任何人不得复制、修改、传播或用于商业目的。</p>";

}  // namespace

AboutVersions CurrentVersions() {
  return {
      ORV_PROGRAM_VERSION,
      Version(webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()),
      Version(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version()),
      OsVersion(),
      Version(jsc_get_major_version(), jsc_get_minor_version(), jsc_get_micro_version())};
}

std::string AboutPage(const AboutVersions& versions) {
  // Rows appear in this order; the labels are literals and are not escaped.
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"ORVA:", versions.program},
      {"WebKitGTK:", versions.webkitGtk},
      {"GTK:", versions.gtk},
      {"OS:", versions.os},
      {"JavaScriptCore:", versions.javaScriptCore},
  };
  std::string page = kOpening;
  bool first = true;
  for (const auto& [label, value] : rows) {
    // The first row differs from the others only by spaces around "=" in the style attribute.
    page += first ? "<tr><td style=\"font-weight:bold\">" : "<tr><td style = \"font-weight:bold\">";
    page += std::string(label) + "</td><td >" + EscapeHtml(value) + "</td></tr>";
    first = false;
  }
  // This opens a second div around the notice; the two closing tags end it and the one from
  // kOpening.
  page += "</table><br><br><br><div>";
  page += kNotice;
  page += "</div></div></body></html>";
  return page;
}

}  // namespace Orv::Scheme
