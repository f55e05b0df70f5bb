#pragma once
// The About page of "orva://copyright": the versions of this build, its engine and the system.
#include <string>

namespace Orv::Scheme {

struct AboutVersions {
  std::string program;
  std::string webkitGtk;
  std::string gtk;
  std::string os;
  std::string javaScriptCore;
};

// The versions of the running program, read from the libraries it runs with. Call on the GTK
// main thread.
AboutVersions CurrentVersions();

// The page: one line of UTF-8 HTML, a centred table of the versions and a notice.
std::string AboutPage(const AboutVersions& versions);

}  // namespace Orv::Scheme
