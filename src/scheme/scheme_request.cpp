/*
 * Parses "orva:" URLs and HTTP byte ranges for the scheme's routes. SplitSchemeUrl drops the
 * scheme and fragment and separates path from query, and ChooseRoute picks the about page, a
 * package or a local file from the decoded path. SplitPackagePath, SplitLocalQuery and the
 * local-file helpers pull names out of those parts. MimeTypeForExtension checks the program's
 * table first, then GIO's content-type database. ParseRangeHeader accepts a single "bytes=" range,
 * which ResolveRange and ContentRangeValue turn into a window and a Content-Range value for a
 * given body size.
 */
#include "scheme/scheme_request.h"

#include "scheme/web_mime_types.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace Orv::Scheme {
namespace {

constexpr char kScheme[] = "orva:";
constexpr char kAboutPath[] = "//copyright";
constexpr char kPackageSuffix[] = ".wpk";
constexpr char kLocalFileMark[] = "<file>";
constexpr char kDefaultPackage[] = "test.wpk";

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
  const size_t n = strlen(prefix);
  return text.size() >= n && g_ascii_strncasecmp(text.c_str(), prefix, n) == 0;
}

std::string Trim(const std::string& text) {
  // Only spaces and tabs are trimmed; text made only of them becomes empty.
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Digits only; values beyond 64 bits saturate, which every caller treats as "too far".
std::optional<uint64_t> ParseDigits(const std::string& text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (!isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // This checks whether value * 10 + digit would pass the maximum before computing it, so
    // "18446744073709551616" saturates instead of wrapping.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      value = std::numeric_limits<uint64_t>::max();
    } else {
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace

SchemeUrl SplitSchemeUrl(const std::string& uri) {
  // The scheme is matched without regard to case, so "ORVA:x" splits as well; any other scheme
  // gives an empty SchemeUrl.
  if (!StartsWithIgnoringCase(uri, kScheme)) return {};
  std::string rest = uri.substr(strlen(kScheme));
  // The fragment is cut before the '?' is looked for, so "orva:a?b#c?d" gives path "a" and query
  // "b".
  rest = rest.substr(0, rest.find('#'));
  const size_t question = rest.find('?');
  if (question == std::string::npos) return {rest, {}};
  return {rest.substr(0, question), rest.substr(question + 1)};
}

Route ChooseRoute(const std::string& decodedPath) {
  if (decodedPath == kAboutPath) return Route::kAbout;
  // kPackagePrefix anywhere in the path, not only at its start, selects the package route.
  if (decodedPath.find(kPackagePrefix) != std::string::npos) return Route::kPackage;
  return Route::kLocal;
}

PackageLocation SplitPackagePath(const std::string& decodedPath) {
  const size_t prefix = strlen(kPackagePrefix);
  if (decodedPath.size() <= prefix) return {kDefaultPackage, {}};
  const size_t wpk = decodedPath.find(kPackageSuffix, prefix);
  // When the path starts with the prefix, the rest "a.wpk/x/y.js" gives package "a.wpk" and inner
  // "x/y.js". A rest without ".wpk" is all inner, in the default package.
  if (wpk == std::string::npos) return {kDefaultPackage, decodedPath.substr(prefix)};
  // The +1 skips the separator after ".wpk"; if nothing follows it, inner is empty.
  const size_t innerStart = wpk + strlen(kPackageSuffix) + 1;
  return {decodedPath.substr(prefix, wpk + strlen(kPackageSuffix) - prefix),
          innerStart < decodedPath.size() ? decodedPath.substr(innerStart) : std::string()};
}

bool NamesLocalFile(const PackageLocation& location) {
  // rfind from position 0 works as a starts-with test.
  return location.inner.rfind(kLocalFileMark, 0) == 0;
}

std::string LocalFileNamed(const PackageLocation& location) {
  return NamesLocalFile(location) ? location.inner.substr(strlen(kLocalFileMark)) : std::string();
}

std::string PackageExtension(const std::string& inner) {
  // Everything after the first dot is kept: "a.min.js" gives "min.js", and a name without a dot is
  // returned whole.
  const size_t dot = inner.find('.');
  return dot == std::string::npos ? inner : inner.substr(dot + 1);
}

LocalQuery SplitLocalQuery(const std::string& q) {
  // The path runs from after the first '=' and the extension from after the last '.'. Each ends at
  // the last '&' if that comes later, else at the end: "p=/d/a.mp4&x" gives path "/d/a.mp4" and
  // extension "mp4".
  const size_t amp = q.rfind('&');
  const auto upToAmp = [&](size_t from) {
    const size_t end = amp != std::string::npos && amp > from ? amp : q.size();
    return q.substr(from + 1, end - from - 1);
  };
  LocalQuery local;
  const size_t equals = q.find('=');
  if (equals != std::string::npos) local.path = upToAmp(equals);
  const size_t dot = q.rfind('.');
  if (dot != std::string::npos) local.extension = upToAmp(dot);
  return local;
}

std::string MimeTypeForExtension(const std::string& extension) {
  if (extension.empty()) return {};
  // The program's own table first, for the extension and then each shorter suffix after a '.',
  // so "min.js" finds the type of ".js" as the database would.
  for (size_t from = 0; from != std::string::npos;) {
    std::string type = WebMimeType(extension.substr(from));
    if (!type.empty()) return type;
    from = extension.find('.', from);
    if (from != std::string::npos) ++from;
  }
  // The machine's database for what the table lacks; it matches the longest suffix it knows.
  const std::string name = "file." + extension;
  g_autofree char* type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
  g_autofree char* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
  // The database's answer for a name it does not know.
  const bool unknown = mime == nullptr || strcmp(mime, "application/octet-stream") == 0;
  return unknown ? "" : mime;
}

bool HasParentComponent(const std::string& path) {
  size_t start = 0;
  // start may equal size so that a trailing empty component is visited. Only a component of
  // exactly "..", split on either slash, counts: "a/../b" is true and "a/..b" is false.
  while (start <= path.size()) {
    const size_t end = std::min(path.find_first_of("/\\", start), path.size());
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

std::optional<RangeSpec> ParseRangeHeader(const std::string& value) {
  const std::string text = Trim(value);
  const size_t equals = text.find('=');
  // Only one range is accepted; a comma-separated list or a unit other than bytes gives nullopt.
  if (equals == std::string::npos || Trim(text.substr(0, equals)) != "bytes" ||
      text.find(',') != std::string::npos) {
    return std::nullopt;
  }
  const std::string spec = Trim(text.substr(equals + 1));
  const size_t dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string first = Trim(spec.substr(0, dash));
  const std::string last = Trim(spec.substr(dash + 1));
  RangeSpec range;
  // "bytes=-500" is a suffix range, meaning the last 500 bytes.
  if (first.empty()) {
    const auto length = ParseDigits(last);
    if (!length) return std::nullopt;
    range.suffix = true;
    range.suffixLength = *length;
    return range;
  }
  const auto from = ParseDigits(first);
  if (!from) return std::nullopt;
  range.first = *from;
  if (!last.empty()) {
    const auto to = ParseDigits(last);
    // A last byte below the first is rejected. An open end such as "bytes=100-" leaves last empty.
    if (!to || *to < *from) return std::nullopt;
    range.last = *to;
  }
  return range;
}

ResolvedRange ResolveRange(const RangeSpec& range, uint64_t size) {
  if (range.suffix) {
    // A zero-length suffix or an empty body returns the default ResolvedRange.
    if (range.suffixLength == 0 || size == 0) return {};
    const uint64_t count = std::min(range.suffixLength, size);
    // With size 1000 and suffix 300, start is 700 and count 300; a suffix longer than the body
    // takes the whole body.
    return {true, size - count, count};
  }
  if (range.first >= size) return {};
  // The end is clamped to the last byte: "bytes=900-2000" of 1000 gives start 900 and count 100.
  const uint64_t last = std::min(range.last.value_or(size - 1), size - 1);
  return {true, range.first, last - range.first + 1};
}

std::string ContentRangeValue(const ResolvedRange& range, uint64_t size) {
  if (!range.satisfiable) return "bytes */" + std::to_string(size);
  return "bytes " + std::to_string(range.start) + "-" +
         std::to_string(range.start + range.count - 1) + "/" + std::to_string(size);
}

}  // namespace Orv::Scheme
