#include "adapter/engine_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <string>

#include "platform/logging.h"

namespace Orv::Adapter {
namespace {

// Opened once and never closed: a line written from another thread while the engine shuts down
// must not land in a descriptor the process has reused for another file.
std::atomic<int> g_fd{-1};
std::atomic<bool> g_writing{false};
std::string g_file;

int SeverityOf(GLogLevelFlags level) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return platform::logging::LOG_ERROR;
  if (level & G_LOG_LEVEL_WARNING) return platform::logging::LOG_WARNING;
  return platform::logging::LOG_INFO;
}

GLogWriterOutput WriteEngineLine(GLogLevelFlags level, const GLogField* fields, gsize count,
                                 gpointer) {
  const int fd = g_fd.load();
  if (fd < 0 || !g_writing.load()) return g_log_writer_default(level, fields, count, nullptr);
  const char* domain = "engine";
  const char* message = "";
  for (gsize i = 0; i < count; ++i) {
    if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].value) {
      domain = static_cast<const char*>(fields[i].value);
    } else if (g_strcmp0(fields[i].key, "MESSAGE") == 0 && fields[i].value) {
      message = static_cast<const char*>(fields[i].value);
    }
  }
  std::string line = platform::logging::FormatPrefix(SeverityOf(level), domain, 0) +
                     platform::logging::EscapeControls(message) + "\n";
  if (write(fd, line.data(), line.size()) < 0) return G_LOG_WRITER_UNHANDLED;
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void StartEngineLog(const std::string& file) {
  if (g_fd.load() >= 0) {
    g_writing = true;
    return;
  }
  g_file = file;
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  g_fd = fd;
  g_writing = true;
  g_log_set_writer_func(&WriteEngineLine, nullptr, nullptr);
}

void StopEngineLog() {
  // The writer stays installed (GLib allows it once); while stopped it hands lines on.
  g_writing = false;
}

std::string EngineLogFile() {
  return g_fd.load() >= 0 && g_writing.load() ? g_file : std::string();
}

}  // namespace Orv::Adapter
