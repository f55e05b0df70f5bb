/*
 * Answers one "orva" request and turns the answer into an HTTP plan. Route decodes the URL and
 * picks one of three routes: the About page held in the settings, a file from a package store
 * (falling back to the data store opened with the RPK password), or a local file named in the
 * query. A failure becomes an answer with a notice for a window; a package failure also gets an
 * English cause from FileManager for the log. PlanResponse maps the answer and the Range header to
 * a status, headers and byte window. ReadPlannedBody reads that window and corrects Content-Length
 * after a short read.
 */
#include "scheme/client_scheme_handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <new>

#include "common/common_function.h"
#include "packages/file_manager.h"
#include "platform/logging.h"
#include "scheme/rpk_password.h"
#include "scheme/scheme_request.h"

namespace Orv::Adapter {
using Scheme::ChooseRoute;
using Scheme::HasParentComponent;
using Scheme::LocalFileBody;
using Scheme::LocalFileNamed;
using Scheme::LocalQuery;
using Scheme::MemoryBody;
using Scheme::MimeTypeForExtension;
using Scheme::NamesLocalFile;
using Scheme::PackageExtension;
using Scheme::PackageLocation;
using Scheme::Route;
using Scheme::SchemeAnswer;
using Scheme::SchemeBody;
using Scheme::SchemeSettings;
using Scheme::SchemeUrl;
using Scheme::SplitLocalQuery;
using Scheme::SplitPackagePath;
using Scheme::SplitSchemeUrl;
using Scheme::StoreBody;

namespace {

// Appended to the layout's data folder to name the data store.
constexpr char kDataStore[] = "/paper.npk";
constexpr char kAboutType[] = "text/html; charset=utf-8";

// Every found answer must carry a body, so both are set together here.
SchemeAnswer Found(std::string mimeType, std::unique_ptr<SchemeBody> body) {
  SchemeAnswer answer;
  answer.found = true;
  answer.mimeType = std::move(mimeType);
  answer.body = std::move(body);
  return answer;
}

// Wraps a name in the curly quotes the notices use around paths and store names.
std::string Quoted(const std::string& text) { return "“" + text + "”"; }

// A path holding ".." is refused by the file read: an empty body, still found. A file that
// cannot be read is an empty body too; the notice says why, for a window showing it.
SchemeAnswer LocalAnswer(std::string mimeType, const std::string& path) {
  SchemeAnswer answer;
  answer.found = true;
  answer.mimeType = std::move(mimeType);
  struct stat info {};
  // This is checked before any read, so a path with ".." is never opened.
  if (HasParentComponent(path)) {
    answer.body = MemoryBody({});
    answer.notice =
        "本地文件的路径" + Quoted(path) + "不能含有“..”。\n请检查：地址中 file= 后的路径。";
    return answer;
  }
  // The body is made even when the checks below fail; the notice only explains an empty body and
  // does not change it.
  answer.body = LocalFileBody(path);
  // A directory, a missing file and an unreadable file all get the same notice.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(path.c_str(), R_OK) != 0) {
    answer.notice =
        "找不到本地文件" + Quoted(path) +
        "，或者无法读取它。\n请检查：地址中 file= 后的路径，以及当前用户能不能读取这个文件。";
  }
  return answer;
}

// kFileMissing and kNo both fall through to the "does not hold" text after the switch.
const char* CauseText(FileManager::Unreadable cause) {
  switch (cause) {
    case FileManager::Unreadable::kStoreMissing:
      return "the store is missing or unreadable";
    case FileManager::Unreadable::kKeyRefused:
      return "the key does not open the store (a wrong PackageKey, or not a store)";
    case FileManager::Unreadable::kStoreDamaged:
      return "the store is damaged or incomplete (the key opens it, its content is malformed)";
    case FileManager::Unreadable::kFileMissing:
    case FileManager::Unreadable::kNo:
      break;
  }
  return "the store does not hold the file";
}

// Gives the same cases as CauseText, in Chinese, with what to check; this text goes to the window,
// while CauseText's goes to the log.
std::string NoticeText(FileManager::Unreadable cause, const std::string& store,
                       const std::string& name) {
  switch (cause) {
    case FileManager::Unreadable::kStoreMissing:
      return "找不到程序包" + Quoted(store) +
             "，或者无法读取它。\n请检查：程序文件夹的 packages 文件夹中有没有这个文件，"
             "当前用户能不能读取它。";
    case FileManager::Unreadable::kKeyRefused:
      return "密钥打不开程序包" + Quoted(store) +
             "。\n请检查：shell.ini 中 [ShellConfig] 的 PackageKey "
             "是不是打包时用的密钥，这个文件是不是程序包。";
    case FileManager::Unreadable::kStoreDamaged:
      return "程序包" + Quoted(store) +
             "已损坏或不完整。\n请检查：这个文件是否复制或下载完整；请重新复制一份。";
    case FileManager::Unreadable::kFileMissing:
    case FileManager::Unreadable::kNo:
      break;
  }
  return "程序包" + Quoted(store) + "中没有文件" + Quoted(name) +
         "。\n请检查：地址中的文件路径（大小写须一致），以及 shell.ini 中 [HomeUrl] 的 URL。";
}

// Names the store and what kept the file from being served; the data store's failure is only
// a consequence and stays in its own "key error" line.
void Failure(SchemeAnswer& answer, const std::string& key, const std::string& store,
             const std::string& name) {
  // Only the package store, with the package key, is diagnosed; the data store's miss is not
  // reported.
  const FileManager::Unreadable cause =
      FileManager::GetInstance()->WhyUnreadable(key.c_str(), store.c_str(), name.c_str());
  // The result reads like "a.html cannot be served from <packages>/x.wpk: the store does not hold
  // the file".
  answer.failure = name + " cannot be served from " + store + ": " + CauseText(cause);
  answer.notice = NoticeText(cause, store, name);
  LOG(ERROR) << "【ClientSchemeHandler】" << answer.failure;
}

}  // namespace

ClientSchemeHandler::ClientSchemeHandler(std::shared_ptr<const SchemeSettings> settings)
    : settings_(std::move(settings)) {}

SchemeAnswer ClientSchemeHandler::ProcessRequest(const std::string& uri) {
  // Any std::exception from routing gives a default answer: not found, "text/html", no body, no
  // notice.
  try {
    SchemeAnswer answer = Route(uri);
    LOG(TRACE) << "【ClientSchemeHandler::ProcessRequest】 " << uri
               << (answer.found ? " found, " + answer.mimeType : " not found");
    return answer;
  } catch (const std::exception&) {
    return {};
  }
}

SchemeAnswer ClientSchemeHandler::Route(const std::string& uri) {
  const SchemeUrl url = SplitSchemeUrl(uri);
  // The query and the path are decoded separately; only the local route reads the query.
  const std::string query = commonFunction::UrlDecodeToAnsi(url.query);
  const std::string path = commonFunction::UrlDecodeToAnsi(url.path);
  switch (ChooseRoute(path)) {
    case Route::kAbout:
      return LoadAboutPage();
    case Route::kPackage:
      return LoadPackageFile(path);
    case Route::kLocal:
      return LoadLocalFile(query);
  }
  // Reached only for a Route value outside the three cases.
  return {};
}

void ClientSchemeHandler::OpenStoresFor(const std::string& uri) {
  const std::string path = commonFunction::UrlDecodeToAnsi(SplitSchemeUrl(uri).path);
  // Only package routes open stores. The checks below match LoadPackageFile's, so no store is
  // opened that the request itself would refuse.
  if (ChooseRoute(path) != Route::kPackage) return;
  const PackageLocation location = SplitPackagePath(path);
  if (NamesLocalFile(location) || HasParentComponent(location.package)) return;
  FileManager* manager = FileManager::GetInstance();
  manager->OpenAhead(settings_->packageKey.c_str(), PackageStore(location).c_str());
  manager->OpenAhead(GetRpkPwd().c_str(), DataStore().c_str());
}

std::string ClientSchemeHandler::PackageStore(const PackageLocation& location) const {
  return settings_->layout.packages + "/" + location.package;
}

std::string ClientSchemeHandler::DataStore() const { return settings_->layout.data + kDataStore; }

SchemeAnswer ClientSchemeHandler::LoadAboutPage() {
  return Found(kAboutType, MemoryBody(settings_->aboutPage));
}

SchemeAnswer ClientSchemeHandler::LoadPackageFile(const std::string& decodedPath) {
  const PackageLocation location = SplitPackagePath(decodedPath);
  SchemeAnswer answer;
  // The MIME type is set before any branch, so failure answers carry it too.
  answer.mimeType = MimeTypeForExtension(PackageExtension(location.inner));
  if (NamesLocalFile(location)) {
    return LocalAnswer(answer.mimeType, LocalFileNamed(location));
  }
  // A store name never leaves the packages folder.
  if (HasParentComponent(location.package)) {
    answer.notice =
        "程序包的名字" + Quoted(location.package) + "不能含有“..”。\n请检查：地址中的程序包名字。";
    // found stays false: a 404 with a notice and no body.
    return answer;
  }
  FileManager* manager = FileManager::GetInstance();
  const std::string store = PackageStore(location);
  const char* name = location.inner.c_str();
  // A size below 1, whether an empty file or a failed lookup, counts as absent and falls through
  // to the data store.
  int size = manager->GetFileSize(settings_->packageKey.c_str(), store.c_str(), name);
  if (size >= 1) {
    return Found(answer.mimeType, StoreBody(settings_->packageKey, store, location.inner,
                                            static_cast<uint32_t>(size)));
  }
  // The data store is searched under the same inner name, with the RPK password as its key.
  const std::string dataStore = DataStore();
  const std::string key = GetRpkPwd();
  size = manager->GetFileSize(key.c_str(), dataStore.c_str(), name);
  if (size >= 1) {
    return Found(answer.mimeType,
                 StoreBody(key, dataStore, location.inner, static_cast<uint32_t>(size)));
  }
  // The answer stays not found; Failure fills in only its failure and notice.
  Failure(answer, settings_->packageKey, store, location.inner);
  return answer;
}

SchemeAnswer ClientSchemeHandler::LoadLocalFile(const std::string& decodedQuery) {
  const LocalQuery local = SplitLocalQuery(decodedQuery);
  // The MIME type comes from the extension split out of the query, not from the URL path.
  return LocalAnswer(MimeTypeForExtension(local.extension), local.path);
}

}  // namespace Orv::Adapter

namespace Orv::Scheme {

// One quark string per process; the error code used with it is the plan's HTTP status.
GQuark SchemeLoadErrorQuark() { return g_quark_from_static_string("orva-load-error"); }

ResponsePlan PlanResponse(const SchemeAnswer& answer, const std::optional<std::string>& range) {
  ResponsePlan plan;
  plan.mimeType = answer.mimeType;
  plan.headers = {
      {"Accept-Ranges", "bytes"},
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range"}};
  // A missing answer or body gives size 0, so a 404 carries Content-Length 0.
  const uint64_t size = answer.found && answer.body ? answer.body->Size() : 0;
  // Range is parsed only for found answers, for example "bytes=0-99" on a 1000-byte body gives 206
  // with start 0 and count 100.
  const std::optional<RangeSpec> spec =
      answer.found && range ? ParseRangeHeader(*range) : std::nullopt;
  if (!answer.found) {
    plan.status = 404;
  } else if (!spec) {
    plan.status = 200;
    plan.count = size;
  } else if (const ResolvedRange resolved = ResolveRange(*spec, size); resolved.satisfiable) {
    plan.status = 206;
    plan.start = resolved.start;
    plan.count = resolved.count;
    plan.headers.emplace_back("Content-Range", ContentRangeValue(resolved, size));
  } else {
    // count stays 0, so a 416 response sends no body.
    plan.status = 416;
    plan.headers.emplace_back("Content-Range", ContentRangeValue(resolved, size));
  }
  // Added after the status branches, so it reflects the final count.
  plan.headers.emplace_back("Content-Length", std::to_string(plan.count));
  // With an empty MIME type, the plan carries no Content-Type header.
  if (!plan.mimeType.empty()) plan.headers.emplace_back("Content-Type", plan.mimeType);
  return plan;
}

std::optional<std::string> ReadPlannedBody(SchemeAnswer& answer, ResponsePlan& plan) {
  // An empty window gives an empty string, not nullopt; nullopt is kept for failed allocation.
  if (plan.count == 0 || !answer.body) return std::string();
  std::string bytes;
  try {
    // For a huge count, resize throws instead of returning.
    bytes.resize(plan.count);
  } catch (const std::exception&) {  // length_error or bad_alloc: too large to hold
    return std::nullopt;
  }
  // Read returns how many bytes it produced; the string shrinks to that.
  bytes.resize(answer.body->Read(plan.start, plan.count, bytes.data()));
  if (bytes.size() != plan.count) {
    plan.count = bytes.size();
    // The header is rewritten in place so it agrees with plan.count.
    for (auto& [name, value] : plan.headers) {
      if (name == "Content-Length") value = std::to_string(plan.count);
    }
  }
  return bytes;
}

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    // Any status PlanResponse does not produce falls here.
    default:
      return "Internal Server Error";
  }
}

}  // namespace Orv::Scheme
