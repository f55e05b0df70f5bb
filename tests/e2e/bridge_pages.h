#pragma once
// The script every bridge test page includes: reports through console.log lines
// "BRIDGE <name> <value>", which the harness reads back from the engine log.
#include <string>

namespace bridge_pages {

// ask(uid, plugin, action, args): resolves with the first answer for uid, then forgets the uid.
inline constexpr char kAskScript[] = R"JS(
function ask(uid, plugin, action, args) {
  return new Promise(function(resolve) {
    cef.message.setMessageCallback(uid, function(text) {
      cef.message.removeMessageCallback(uid);
      resolve(text);
    });
    cef.message.sendMessage(uid, plugin, action, args);
  });
}
)JS";

inline const std::string kLibrary = std::string(R"JS(
function report(name, value) { console.log('BRIDGE ' + name + ' ' + value); }
)JS") + kAskScript + R"JS(
// Resolves once `count` messages arrived for uid; each goes through `check` first.
function collect(uid, count, check) {
  return new Promise(function(resolve) {
    var seen = 0;
    cef.message.setMessageCallback(uid, function(text) {
      if (check) check(text, seen);
      if (++seen === count) resolve(seen);
    });
  });
}
function sleep(ms) { return new Promise(function(r) { setTimeout(r, ms); }); }
)JS";

// A page that runs `body` (script, may use await) after loading the library.
inline std::string Page(const std::string& body) {
  return std::string(
             "<html><head><meta charset='utf-8'><script src='bridge_lib.js'></script>"
             "</head><body><script>(async function() {\n") +
         body + "\n})().catch(function(e) { report('error', String(e)); });</script></body></html>";
}

}  // namespace bridge_pages
