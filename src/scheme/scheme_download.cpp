/*
 * Reads an "orva" answer's body on the scheme worker and writes it to a file. OpenDownload routes
 * the URI through the client handler and hands a DownloadSource to the main context. SaveDownload
 * opens a PendingFile, then WriteNextChunk writes one block per posted job until the body is
 * written or a step fails. Finish names the file on success, drops the body and posts the outcome
 * to the main context. A shared Save object carries the file, the position and the callback across
 * all these jobs.
 */
#include "scheme/scheme_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/common_function.h"
#include "packages/file_manager.h"
#include "scheme/scheme_request.h"
#include "scheme/scheme_worker.h"

namespace Orv::Scheme {
namespace {

constexpr char kFallbackName[] = "download";

std::string LastComponent(const std::string& path) {
  // Either kind of slash ends a component: "a/b\c.mp4" gives "c.mp4", and a path ending in a slash
  // gives empty text.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A file in the destination's folder that has no name until it is complete: an unnamed file
// where the file system has them (it vanishes with the process whatever happens), else a
// hidden named one, removed unless completed.
class PendingFile {
 public:
  explicit PendingFile(std::string path) : path_(std::move(path)) {}
  ~PendingFile() {
    if (fd_ >= 0) close(fd_);
    if (!tempName_.empty()) unlink(tempName_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  std::string Open() {
    const size_t slash = path_.rfind('/');
    // For "/x" the folder is "/"; for "/a/b" it is "/a".
    const std::string folder = slash == 0 ? "/" : path_.substr(0, slash);
    fd_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) return {};
    // These errors are taken to mean that unnamed files are not available here; any other error is
    // returned as it is.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Errno("open");
    // Up to 100 random names are tried. EEXIST moves on to another name, and any other error stops
    // the loop.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      tempName_ = NewTempName();
      fd_ = open(tempName_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ >= 0) return {};
    std::string error = Errno("open");
    // The name is cleared so that the destructor does not unlink a name this object failed to
    // create.
    tempName_.clear();
    return error;
  }

  std::string Write(const char* data, size_t size) {
    while (size > 0) {
      // write may take only part of the buffer, so the loop continues until everything is written,
      // retrying on EINTR.
      const ssize_t n = write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Errno("write");
      data += n;
      size -= static_cast<size_t>(n);
    }
    return {};
  }

  // Gives the file its name, replacing what was there.
  std::string Complete() {
    if (tempName_.empty()) {
      // An unnamed file first gets a hidden temporary name through its /proc link, because rename
      // needs an existing name to move.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      for (int attempt = 0; attempt < 100 && tempName_.empty(); ++attempt) {
        const std::string name = NewTempName();
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          tempName_ = name;
        } else if (errno != EEXIST) {
          return Errno("link");
        }
      }
      if (tempName_.empty()) return "link: no free name";
    }
    if (close(fd_) != 0) {
      // fd_ becomes -1 on both paths so the destructor does not close it again. On failure
      // tempName_ is still set, so the destructor unlinks the partial file.
      fd_ = -1;
      return Errno("close");
    }
    fd_ = -1;
    // rename replaces any file at path_ in one step. tempName_ is cleared only after success,
    // leaving cleanup of the temporary name to the destructor on failure.
    if (rename(tempName_.c_str(), path_.c_str()) != 0) return Errno("rename");
    tempName_.clear();
    return {};
  }

 private:
  std::string NewTempName() const {
    const size_t slash = path_.rfind('/');
    // For "/d/movie.mp4" this gives "/d/.movie.mp4.part-" followed by a random number.
    return path_.substr(0, slash + 1) + "." + path_.substr(slash + 1) + ".part-" +
           std::to_string(g_random_int());
  }

  std::string path_;
  std::string tempName_;  // the named file while it is not complete
  int fd_ = -1;
};

struct Save {
  std::shared_ptr<DownloadSource> source;
  PendingFile file;
  uint64_t next = 0;
  std::vector<char> chunk;
  GMainContext* main;
  std::function<void(const std::string&)> done;

  Save(std::shared_ptr<DownloadSource> from, const std::string& path, GMainContext* context,
       std::function<void(const std::string&)> then)
      : source(std::move(from)),
        file(path),
        main(g_main_context_ref(context)),
        done(std::move(then)) {}
  ~Save() { g_main_context_unref(main); }
  Save(const Save&) = delete;
  Save& operator=(const Save&) = delete;
};

void Finish(const std::shared_ptr<Save>& save, std::string error) {
  // The file is completed only when no earlier error came in, and a failed completion becomes the
  // reported error.
  if (error.empty()) error = save->file.Complete();
  // The body is released here on the worker, before the result is handed to the main context.
  save->source->body.reset();
  // done is moved into the posted task, so the callback runs on the main context's thread.
  PostTo(save->main, [done = std::move(save->done), error] { done(error); });
}

// One chunk per job, so the page's own requests are served between them.
void WriteNextChunk(const std::shared_ptr<Save>& save) {
  SchemeBody& body = *save->source->body;
  const uint64_t size = body.Size();
  // An empty body finishes right away; completing then names an empty file.
  if (save->next >= size) return Finish(save, {});
  const size_t count =
      static_cast<size_t>(std::min<uint64_t>(FileManager::kBlockSize, size - save->next));
  save->chunk.resize(count);
  const size_t read = body.Read(save->next, count, save->chunk.data());
  // A short read fails the whole save instead of writing part of a chunk.
  if (read != count) return Finish(save, "the file could not be read whole");
  std::string error = save->file.Write(save->chunk.data(), count);
  if (!error.empty()) return Finish(save, std::move(error));
  save->next += count;
  // The next chunk is posted as a new job rather than written in a loop. The captured shared_ptr
  // keeps the Save alive between jobs.
  SchemeWorker::Get().Post([save] { WriteNextChunk(save); });
}

}  // namespace

std::string DownloadName(const std::string& uri) {
  const SchemeUrl url = SplitSchemeUrl(uri);
  // UTF-8, as the save dialog shows names; the route is chosen as the request's is.
  const std::string path = commonFunction::UrlDecode(url.path);
  std::string name;
  switch (ChooseRoute(path)) {
    case Route::kAbout:
      break;
    case Route::kPackage:
      name = LastComponent(SplitPackagePath(path).inner);
      break;
    case Route::kLocal:
      name = LastComponent(SplitLocalQuery(commonFunction::UrlDecode(url.query)).path);
      break;
  }
  // A decoded NUL cuts the name at that point.
  name = name.substr(0, name.find('\0'));
  return name.empty() ? kFallbackName : name;
}

void OpenDownload(std::shared_ptr<Adapter::ClientSchemeHandler> handler, const std::string& uri,
                  GMainContext* main, std::function<void(std::shared_ptr<DownloadSource>)> ready) {
  // The reference keeps main alive while the job waits in the queue; it is released once the
  // result has been posted.
  g_main_context_ref(main);
  SchemeWorker::Get().Post([handler = std::move(handler), uri, main, ready = std::move(ready)] {
    auto source = std::make_shared<DownloadSource>();
    source->uri = uri;
    source->suggestedName = DownloadName(uri);
    SchemeAnswer answer = handler->ProcessRequest(uri);
    // A local file that cannot be read is an empty answer to a page, and no file to save.
    source->found = answer.found && answer.body && answer.notice.empty();
    // The failure text prefers answer.failure and falls back to the notice.
    if (!source->found) source->failure = answer.failure.empty() ? answer.notice : answer.failure;
    if (source->found) source->body = std::move(answer.body);
    PostTo(main, [ready, source] { ready(source); });
    g_main_context_unref(main);
  });
}

void SaveDownload(std::shared_ptr<DownloadSource> source, const std::string& path,
                  GMainContext* main, std::function<void(const std::string& error)> done) {
  auto save = std::make_shared<Save>(std::move(source), path, main, std::move(done));
  SchemeWorker::Get().Post([save] {
    // A source that was not found carries no body, so nothing is opened or written.
    if (!save->source->body) return Finish(save, "nothing to save");
    std::string error = save->file.Open();
    if (!error.empty()) return Finish(save, std::move(error));
    WriteNextChunk(save);
  });
}

}  // namespace Orv::Scheme
