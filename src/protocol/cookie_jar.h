#pragma once
// The cookies of the application's own pages ("orva"), which the engine keeps none of: what a
// page's `document.cookie = ...` stores and what reading `document.cookie` gives, by host and
// path of the page, with expiry. Both sides of the browser host keep one: the program's is the
// original (persisted), each web process holds a copy that the program keeps in step.
//
// Not thread-safe: each owner uses its jar from one thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Orv::Protocol {

struct Cookie {
  std::string host;  // lower-case host of the page that set it
  std::string path;
  std::string name;
  std::string value;
  std::optional<int64_t> expires;  // seconds since the epoch; none: a session cookie
  uint64_t order = 0;              // creation order, for reading
};

// Most cookies the jar keeps for one host and in all, as browsers limit them; beyond that the
// oldest (first created) go.
inline constexpr size_t kMaxCookiesPerHost = 180;
inline constexpr size_t kMaxCookies = 3000;

class CookieJar {
 public:
  // Applies one `document.cookie` assignment made by the page at `url` at time `now` (seconds
  // since the epoch): stores, replaces or (expired) removes one cookie, and drops the cookies
  // that have expired and the oldest past the limits. False when the text or the URL is refused
  // (not an orva URL, no name and value, HttpOnly, another host's Domain).
  bool Set(const std::string& url, const std::string& text, int64_t now);
  // What `document.cookie` reads on the page at `url`: "name=value; ..." of the live cookies
  // whose host is the page's and whose path covers the page's path, longer paths first.
  std::string Get(const std::string& url, int64_t now) const;

  // The jar as text (JSON): the cookies that have not expired at `now`, session cookies only
  // when `withSession` is true.
  std::string Serialize(int64_t now, bool withSession) const;
  // Reads what Serialize wrote; unreadable text gives an empty jar, expired entries are dropped,
  // session cookies are kept only when `withSession` is true.
  static CookieJar Parse(const std::string& text, int64_t now, bool withSession);

  const std::vector<Cookie>& cookies() const { return cookies_; }

 private:
  void Store(Cookie cookie, int64_t now);
  // Drops the first created of the cookies of `host` (all hosts when empty) beyond `limit`.
  void DropOldest(const std::string& host, size_t limit);
  std::vector<Cookie> cookies_;
  uint64_t nextOrder_ = 1;
};

struct PageLocation {
  std::string host;  // lower-case
  std::string path;  // "/" at least
};
// Host and path of an orva URL ("orva://host/path?query#fragment"); nothing for other schemes.
std::optional<PageLocation> LocateOrvaPage(const std::string& url);

// Seconds since the epoch of an HTTP/cookie date ("Wed, 21 Oct 2026 07:28:00 GMT", also with
// '-' between day, month and year); nothing when it cannot be read.
std::optional<int64_t> ParseCookieDate(const std::string& text);

}  // namespace Orv::Protocol

namespace Orv::Protocol {

// Program -> every web process: one `document.cookie` assignment a page made (web processes send
// theirs on the bridge's channel, in order with their requests). Items: id of the web process
// that made it, page URL, the assigned text.
inline constexpr char kSetCookieMessage[] = "SetCookie";
// Key of the jar (Serialize's text) in a web process's start data.
inline constexpr char kInitCookies[] = "cookies";

}  // namespace Orv::Protocol
