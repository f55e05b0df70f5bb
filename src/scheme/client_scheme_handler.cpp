#include "scheme/client_scheme_handler.h"

#include <exception>
#include <new>

#include "common/common_function.h"
#include "packages/file_manager.h"
#include "platform/logging.h"
#include "scheme/rpk_password.h"
#include "scheme/scheme_request.h"

namespace Orv::Adapter {
namespace {

constexpr char kLocalFileMark[] = "<file>";
constexpr char kDataStore[] = "/paper.npk";
constexpr char kAboutType[] = "text/html; charset=utf-8";

SchemeAnswer Found(std::string mimeType, std::unique_ptr<SchemeBody> body) {
  SchemeAnswer answer;
  answer.found = true;
  answer.mimeType = std::move(mimeType);
  answer.body = std::move(body);
  return answer;
}

// A path holding ".." is refused by the file read: an empty body, still found.
std::unique_ptr<SchemeBody> LocalBody(const std::string& path) {
  if (HasParentComponent(path)) return MemoryBody({});
  return LocalFileBody(path);
}

const char* CauseText(FileManager::Unreadable cause) {
  switch (cause) {
    case FileManager::Unreadable::kStoreMissing:
      return "the store is missing or unreadable";
    case FileManager::Unreadable::kKeyRefused:
      return "the key does not open the store (a wrong PackageKey, or not a store)";
    case FileManager::Unreadable::kFileMissing:
    case FileManager::Unreadable::kNo:
      break;
  }
  return "the store does not hold the file";
}

// Names the store and what kept the file from being served; the data store's failure is only
// a consequence and stays in its own "key error" line.
std::string Failure(const std::string& key, const std::string& store, const std::string& name) {
  const FileManager::Unreadable cause =
      FileManager::GetInstance()->WhyUnreadable(key.c_str(), store.c_str(), name.c_str());
  std::string text = name + " cannot be served from " + store + ": " + CauseText(cause);
  LOG(ERROR) << "【ClientSchemeHandler】" << text;
  return text;
}

}  // namespace

ClientSchemeHandler::ClientSchemeHandler(std::shared_ptr<const SchemeSettings> settings)
    : settings_(std::move(settings)) {}

SchemeAnswer ClientSchemeHandler::ProcessRequest(const std::string& uri) {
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
  return {};
}

void ClientSchemeHandler::OpenStoresFor(const std::string& uri) {
  const std::string path = commonFunction::UrlDecodeToAnsi(SplitSchemeUrl(uri).path);
  if (ChooseRoute(path) != Route::kPackage) return;
  const PackageLocation location = SplitPackagePath(path);
  if (location.inner.rfind(kLocalFileMark, 0) == 0 || HasParentComponent(location.package)) return;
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
  answer.mimeType = MimeTypeForExtension(PackageExtension(location.inner));
  if (location.inner.rfind(kLocalFileMark, 0) == 0) {
    answer.found = true;
    answer.body = LocalBody(location.inner.substr(sizeof kLocalFileMark - 1));
    return answer;
  }
  // A store name never leaves the packages folder.
  if (HasParentComponent(location.package)) return answer;
  FileManager* manager = FileManager::GetInstance();
  const std::string store = PackageStore(location);
  const char* name = location.inner.c_str();
  int size = manager->GetFileSize(settings_->packageKey.c_str(), store.c_str(), name);
  if (size >= 1) {
    return Found(answer.mimeType, StoreBody(settings_->packageKey, store, location.inner,
                                            static_cast<uint32_t>(size)));
  }
  const std::string dataStore = DataStore();
  const std::string key = GetRpkPwd();
  size = manager->GetFileSize(key.c_str(), dataStore.c_str(), name);
  if (size >= 1) {
    return Found(answer.mimeType,
                 StoreBody(key, dataStore, location.inner, static_cast<uint32_t>(size)));
  }
  answer.failure = Failure(settings_->packageKey, store, location.inner);
  return answer;
}

SchemeAnswer ClientSchemeHandler::LoadLocalFile(const std::string& decodedQuery) {
  const LocalQuery local = SplitLocalQuery(decodedQuery);
  return Found(MimeTypeForExtension(local.extension), LocalBody(local.path));
}

ResponsePlan PlanResponse(const SchemeAnswer& answer, const std::optional<std::string>& range) {
  ResponsePlan plan;
  plan.mimeType = answer.mimeType;
  plan.headers = {
      {"Accept-Ranges", "bytes"},
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range"}};
  const uint64_t size = answer.found && answer.body ? answer.body->Size() : 0;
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
    plan.status = 416;
    plan.headers.emplace_back("Content-Range", ContentRangeValue(resolved, size));
  }
  plan.headers.emplace_back("Content-Length", std::to_string(plan.count));
  if (!plan.mimeType.empty()) plan.headers.emplace_back("Content-Type", plan.mimeType);
  return plan;
}

std::optional<std::string> ReadPlannedBody(SchemeAnswer& answer, ResponsePlan& plan) {
  if (plan.count == 0 || !answer.body) return std::string();
  std::string bytes;
  try {
    bytes.resize(plan.count);
  } catch (const std::exception&) {  // length_error or bad_alloc: too large to hold
    return std::nullopt;
  }
  bytes.resize(answer.body->Read(plan.start, plan.count, bytes.data()));
  if (bytes.size() != plan.count) {
    plan.count = bytes.size();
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
    default:
      return "Internal Server Error";
  }
}

}  // namespace Orv::Adapter
