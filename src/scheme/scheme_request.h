#pragma once
// The pure logic of an "orva" request: splitting the URL, choosing the route, cutting a package
// path into store and file, reading a local-file query, the MIME rule and byte ranges.
// Stateless and thread-safe.
#include <cstdint>
#include <optional>
#include <string>

namespace Orv::Scheme {

// Package URLs are orva://package/<store>.wpk/<file>; the routing looks for "//package/".
inline constexpr char kPackageHost[] = "package";
inline constexpr char kPackagePrefix[] = "//package/";

struct SchemeUrl {
  std::string path;   // after "orva:" up to '?' or '#': "//copyright" for orva://copyright
  std::string query;  // after '?' up to '#'
};

// Splits a raw URL of the scheme; a URL of another scheme gives empty parts.
SchemeUrl SplitSchemeUrl(const std::string& uri);

enum class Route { kAbout, kPackage, kLocal };

// "//copyright" exactly is the About page; a path holding the package prefix anywhere is a
// package file; everything else is a local file.
Route ChooseRoute(const std::string& decodedPath);

struct PackageLocation {
  std::string package;  // store name under packages/, "test.wpk" when the path names none
  std::string inner;    // path inside the store
};

// Cuts the decoded path at the prefix's length from its start: the store name runs through the
// first ".wpk" after it, the file starts one character after that.
PackageLocation SplitPackagePath(const std::string& decodedPath);

// Whether the package route serves a local file here instead of a store's: an inner path that
// begins with "<file>" names the local file after it.
bool NamesLocalFile(const PackageLocation& location);
// That local file's path.
std::string LocalFileNamed(const PackageLocation& location);

// What follows the first '.' of a store file's path (all of it when it holds none).
std::string PackageExtension(const std::string& inner);

struct LocalQuery {
  std::string path;       // from the first '=' to the last '&' after it (or the end)
  std::string extension;  // from the last '.' to the last '&' after it (or the end)
};

LocalQuery SplitLocalQuery(const std::string& decodedQuery);

// The MIME type of a file ending in `extension`: the program's table of the web platform's
// types first (the same on every machine), then the system's MIME database; empty when the
// extension is empty or unknown to both.
std::string MimeTypeForExtension(const std::string& extension);

// True when a '/'- or '\'-separated component of `path` is "..".
bool HasParentComponent(const std::string& path);

// One "bytes" range of a "Range" header. Several ranges, other units and malformed values give
// nothing: the header is then ignored and the whole file is served.
struct RangeSpec {
  bool suffix = false;  // bytes=-N: the last N bytes
  uint64_t first = 0;   // bytes=first-[last]
  std::optional<uint64_t> last;
  uint64_t suffixLength = 0;
};
std::optional<RangeSpec> ParseRangeHeader(const std::string& value);

struct ResolvedRange {
  bool satisfiable = false;  // false: answer 416 with "bytes */size"
  uint64_t start = 0;
  uint64_t count = 0;
};
ResolvedRange ResolveRange(const RangeSpec& range, uint64_t size);

// "bytes start-end/size" for a satisfiable range, "bytes */size" otherwise.
std::string ContentRangeValue(const ResolvedRange& range, uint64_t size);

}  // namespace Orv::Scheme
