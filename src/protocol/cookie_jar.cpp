/*
 * Keeps the orva pages' cookies in one flat vector. Set parses a document.cookie assignment
 * against the page's host and path. Store then replaces a cookie with the same host, path and
 * name, prunes expired cookies and enforces the per-host and global caps. Get filters and orders
 * the live matches for reading. Serialize and Parse round-trip the jar through a JSON array.
 * nextOrder_ hands out creation orders, and Parse restores it above the highest order it reads, so
 * cookies set later sort after restored ones.
 */
#include "protocol/cookie_jar.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

namespace Orv::Protocol {
namespace {

constexpr char kScheme[] = "orva:";

// Only spaces and tabs are trimmed; text that is all blank gives an empty string.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// There is always at least one part, and neighbouring separators give empty parts: "a;;b" gives
// "a", "", "b". Set relies on parts[0] existing.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The cookie's path when the page gives none: the page path up to its last '/'.
std::string DefaultPath(const std::string& pagePath) {
  // "/a/b/page" gives "/a/b"; "/page" and "page" give "/".
  const size_t slash = pagePath.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return pagePath.substr(0, slash);
}

// Cookie path "/a" matches "/a" and "/a/x" but not "/ab"; "/a/" matches "/a/x".
bool PathMatches(const std::string& cookiePath, const std::string& pagePath) {
  if (pagePath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return pagePath.size() == cookiePath.size() || cookiePath.back() == '/' ||
         pagePath[cookiePath.size()] == '/';
}

// A session cookie never expires here, and an expiry equal to `now` already counts as expired.
bool Expired(const Cookie& cookie, int64_t now) { return cookie.expires && *cookie.expires <= now; }

int64_t SaturatedAdd(int64_t now, int64_t seconds) {
  if (seconds > std::numeric_limits<int64_t>::max() - now)
    return std::numeric_limits<int64_t>::max();
  return now + seconds;
}

// Each step is capped at 2^40, so the multiplication cannot overflow. "-5" gives -5, while "-", ""
// and "12a" give nothing.
std::optional<int64_t> ParseMaxAge(const std::string& value) {
  if (value.empty()) return std::nullopt;
  size_t i = value[0] == '-' ? 1 : 0;
  if (i >= value.size()) return std::nullopt;
  int64_t seconds = 0;
  for (; i < value.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(value[i]))) return std::nullopt;
    seconds = std::min<int64_t>(seconds * 10 + (value[i] - '0'), int64_t{1} << 40);
  }
  return value[0] == '-' ? -seconds : seconds;
}

// Compares the first three letters without case, so "January" and "JAN" both give 0.
int MonthOf(const std::string& word) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string lower = Lower(word.substr(0, 3));
  for (int m = 0; m < 12; ++m) {
    if (lower == kMonths[m]) return m;
  }
  return -1;
}

// On false, `out` is left untouched.
bool TextMember(const nlohmann::json& entry, const char* key, std::string& out) {
  if (!entry.contains(key) || !entry[key].is_string()) return false;
  out = entry[key].get<std::string>();
  return true;
}

}  // namespace

std::optional<PageLocation> LocateOrvaPage(const std::string& url) {
  if (Lower(url.substr(0, sizeof kScheme - 1)) != kScheme) return std::nullopt;
  std::string rest = url.substr(sizeof kScheme - 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  PageLocation page;
  if (rest.rfind("//", 0) == 0) {
    const size_t slash = rest.find('/', 2);
    page.host = Lower(rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2));
    rest = slash == std::string::npos ? "" : rest.substr(slash);
  }
  page.path = rest.empty() || rest[0] != '/' ? "/" + rest : rest;
  return page;
}

std::optional<int64_t> ParseCookieDate(const std::string& text) {
  // Tokens: day of month, month name, year, hh:mm:ss, in any order (RFC 6265 lets them float).
  std::string spaced = text;
  std::replace_if(
      spaced.begin(), spaced.end(), [](char c) { return c == '-' || c == ','; }, ' ');
  // Minute and second default to 0, but hour starts at -1, so a date without a time is refused.
  int day = -1, month = -1, year = -1, hour = -1, minute = 0, second = 0;
  for (const std::string& raw : Split(spaced, ' ')) {
    const std::string token = Trim(raw);
    if (token.empty()) continue;
    int h = 0, m = 0, sec = 0;
    // Only the first token of each kind is taken; later ones of that kind are ignored.
    if (hour < 0 && std::sscanf(token.c_str(), "%d:%d:%d", &h, &m, &sec) == 3) {
      hour = h, minute = m, second = sec;
      continue;
    }
    if (month < 0 && MonthOf(token) >= 0 && std::isalpha(static_cast<unsigned char>(token[0]))) {
      month = MonthOf(token);
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(token[0]))) continue;
    const int number = std::atoi(token.c_str());
    // The first number of one or two digits is the day, and the next number is the year. Two-digit
    // years 00..69 become 20xx and 70..99 become 19xx. A four-digit number seen first becomes the
    // year.
    if (day < 0 && token.size() <= 2) {
      day = number;
    } else if (year < 0) {
      year = token.size() == 2 ? (number < 70 ? 2000 + number : 1900 + number) : number;
    }
  }
  if (day < 1 || day > 31 || month < 0 || year < 1601 || hour < 0 || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = month;
  date.tm_mday = day;
  date.tm_hour = hour;
  date.tm_min = minute;
  date.tm_sec = second;
  // timegm reads the fields as UTC, so any zone token such as "GMT" has no effect.
  return static_cast<int64_t>(timegm(&date));
}

bool CookieJar::Set(const std::string& url, const std::string& text, int64_t now) {
  const std::optional<PageLocation> page = LocateOrvaPage(url);
  if (!page) return false;
  const std::vector<std::string> parts = Split(text, ';');
  const size_t equals = parts[0].find('=');
  Cookie cookie;
  cookie.host = page->host;
  // "value" alone is a cookie with an empty name, as browsers take it.
  cookie.name = equals == std::string::npos ? "" : Trim(parts[0].substr(0, equals));
  cookie.value = Trim(equals == std::string::npos ? parts[0] : parts[0].substr(equals + 1));
  // "=" alone, or an empty text, is refused.
  if (cookie.name.empty() && cookie.value.empty()) return false;
  cookie.path = DefaultPath(page->path);
  std::optional<int64_t> maxAge, expires;
  // The last occurrence of each attribute wins, and an unreadable Max-Age clears an earlier one.
  for (size_t i = 1; i < parts.size(); ++i) {
    const size_t eq = parts[i].find('=');
    const std::string key = Lower(Trim(parts[i].substr(0, eq)));
    const std::string value = eq == std::string::npos ? "" : Trim(parts[i].substr(eq + 1));
    if (key == "httponly") return false;  // a script cannot set what scripts must not see
    if (key == "max-age") maxAge = ParseMaxAge(value);
    if (key == "expires") expires = ParseCookieDate(value);
    // A Path not starting with '/' is ignored, and the default from the page stays.
    if (key == "path" && !value.empty() && value[0] == '/') cookie.path = value;
    if (key == "domain") {
      std::string domain = Lower(value);
      if (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
      // Domain is accepted only when it is the page's own host (a leading dot removed), so the
      // stored host is always the page's host.
      if (!domain.empty() && domain != page->host) return false;
    }
  }
  if (maxAge) {
    // Max-Age wins over Expires whatever their order. A Max-Age of 0 or less sets an expiry in the
    // past, so Store deletes the cookie.
    cookie.expires = *maxAge <= 0 ? now - 1 : SaturatedAdd(now, *maxAge);
  } else if (expires) {
    cookie.expires = expires;
  }
  Store(std::move(cookie), now);
  return true;
}

void CookieJar::Store(Cookie cookie, int64_t now) {
  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.host == cookie.host && c.path == cookie.path && c.name == cookie.name;
  });
  // A new cookie takes nextOrder_, and the counter advances only when it is kept. A replaced
  // cookie keeps its old order.
  uint64_t order = nextOrder_;
  if (same != cookies_.end()) {
    order = same->order;  // a replaced cookie keeps its place
    cookies_.erase(same);
  }
  if (Expired(cookie, now)) return;  // an expiry in the past deletes
  if (order == nextOrder_) ++nextOrder_;
  cookie.order = order;
  const std::string host = cookie.host;
  cookies_.push_back(std::move(cookie));
  // Expired cookies go before the caps are checked, so the limits count only live cookies.
  std::erase_if(cookies_, [now](const Cookie& c) { return Expired(c, now); });
  // The per-host cap is applied before the global one.
  DropOldest(host, kMaxCookiesPerHost);
  DropOldest("", kMaxCookies);
}

// Each pass drops the counted cookie with the lowest order until the count reaches `limit`.
void CookieJar::DropOldest(const std::string& host, size_t limit) {
  const auto counted = [&host](const Cookie& c) { return host.empty() || c.host == host; };
  auto count = static_cast<size_t>(std::count_if(cookies_.begin(), cookies_.end(), counted));
  for (; count > limit; --count) {
    auto oldest = cookies_.end();
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
      if (counted(*it) && (oldest == cookies_.end() || it->order < oldest->order)) oldest = it;
    }
    cookies_.erase(oldest);
  }
}

std::string CookieJar::Get(const std::string& url, int64_t now) const {
  const std::optional<PageLocation> page = LocateOrvaPage(url);
  if (!page) return {};
  std::vector<const Cookie*> matching;
  for (const Cookie& cookie : cookies_) {
    if (cookie.host == page->host && PathMatches(cookie.path, page->path) &&
        !Expired(cookie, now)) {
      matching.push_back(&cookie);
    }
  }
  // Longer paths come first, and among equal lengths the older cookie comes first.
  std::sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->order < b->order;
  });
  std::string text;
  for (const Cookie* cookie : matching) {
    if (!text.empty()) text += "; ";
    // An empty name writes the value alone, the same way Set reads "value" without '='.
    text += cookie->name.empty() ? cookie->value : cookie->name + "=" + cookie->value;
  }
  return text;
}

std::string CookieJar::Serialize(int64_t now, bool withSession) const {
  nlohmann::json list = nlohmann::json::array();
  for (const Cookie& cookie : cookies_) {
    if (Expired(cookie, now) || (!cookie.expires && !withSession)) continue;
    nlohmann::json entry = {{"host", cookie.host},
                            {"path", cookie.path},
                            {"name", cookie.name},
                            {"value", cookie.value},
                            {"order", cookie.order}};
    if (cookie.expires) entry["expires"] = *cookie.expires;
    list.push_back(std::move(entry));
  }
  // Invalid UTF-8 in names or values is replaced instead of making the dump throw.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CookieJar CookieJar::Parse(const std::string& text, int64_t now, bool withSession) {
  CookieJar jar;
  // Parsing without exceptions: broken text gives a discarded value, which is no array, so the jar
  // stays empty.
  const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array()) return jar;
  for (const nlohmann::json& entry : list) {
    if (!entry.is_object()) continue;
    Cookie cookie;
    if (!TextMember(entry, "host", cookie.host) || !TextMember(entry, "path", cookie.path) ||
        !TextMember(entry, "name", cookie.name) || !TextMember(entry, "value", cookie.value) ||
        !entry.contains("order") || !entry["order"].is_number_unsigned()) {
      // Entries missing a text field, or with an order that is not an unsigned integer, are
      // skipped.
      continue;
    }
    cookie.order = entry["order"].get<uint64_t>();
    // An expires value that is not an integer leaves the cookie a session cookie.
    if (entry.contains("expires") && entry["expires"].is_number_integer()) {
      cookie.expires = entry["expires"].get<int64_t>();
    }
    if (Expired(cookie, now) || (!cookie.expires && !withSession)) continue;
    jar.nextOrder_ = std::max(jar.nextOrder_, cookie.order + 1);
    jar.cookies_.push_back(std::move(cookie));
  }
  return jar;
}

}  // namespace Orv::Protocol
