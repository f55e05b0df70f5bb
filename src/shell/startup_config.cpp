#include "shell/startup_config.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/common_function.h"
#include "platform/held_file.h"
#include "platform/logging.h"
#include "platform/text_encoding.h"
#include "settings/shell_settings.h"
#include "shell/command_line.h"

namespace shell {
namespace {

using nlohmann::json;

// Kept until the process ends, when the last process of the program removes the block.
std::unique_ptr<platform::SharedBlock> g_shareView;

bool IsWhitespace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

std::string ToUtf8(std::u16string_view text) {
  return platform::EncodeFromUtf16(text, "UTF-8").value_or(std::string());
}

// Sets the string member at a "."-separated path, making (or replacing with) objects on the way.
void SetPath(json& root, const std::string& path, const std::string& value) {
  json* node = &root;
  size_t start = 0;
  for (size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', start)) {
    json& child = (*node)[path.substr(start, dot - start)];
    if (!child.is_object()) child = json::object();
    node = &child;
    start = dot + 1;
  }
  (*node)[path.substr(start)] = value;
}

// The start of an argument for a log line: arguments may be as long as the system allows.
std::string Shown(std::u16string_view arg) {
  constexpr size_t kShownUnits = 40;
  if (arg.size() <= kShownUnits) return ToUtf8(arg);
  return ToUtf8(arg.substr(0, kShownUnits)) + "…";
}

void AddSwitch(json& object, std::u16string_view arg, std::u16string_view rest) {
  const size_t firstEquals = rest.find(u'=');
  if (firstEquals == std::u16string_view::npos) return;
  const std::u16string_view key = Trim(rest.substr(0, firstEquals));
  // Every "." is one more level for the recursive writers and readers of the text.
  if (std::count(key.begin(), key.end(), u'.') > kMaxKeyNesting) {
    LOG(WARNING) << "【shell::BuildStartupConfig】key nested deeper than " << kMaxKeyNesting
                 << " levels is refused: " << Shown(arg);
    return;
  }
  const std::u16string_view afterKey = rest.substr(firstEquals + 1);
  const std::u16string_view value = afterKey.substr(0, afterKey.find(u'='));
  SetPath(object, ToUtf8(key), ToUtf8(Trim(value)));
}

// The stored text up to its first NUL; the whole block when it holds none.
std::string_view StoredText(const platform::SharedBlock& block) {
  const void* nul = std::memchr(block.data(), '\0', block.size());
  const size_t length = nul == nullptr
                            ? block.size()
                            : static_cast<size_t>(static_cast<const char*>(nul) - block.data());
  return std::string_view(block.data(), length);
}

uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

json AppSwitchesObject(const std::vector<std::u16string>& args, const std::string& showDevTools) {
  json object = json::object();
  object["ShowDevTools"] = commonFunction::AnsiToUtf8(showDevTools.c_str());
  const std::u16string_view prefix = kAppSwitchPrefix;
  for (const std::u16string& arg : args) {
    const size_t at = arg.find(prefix);
    if (at == std::u16string::npos) continue;
    AddSwitch(object, arg, std::u16string_view(arg).substr(at + prefix.size()));
  }
  return object;
}

SharedConfig ShareConfig(const std::string& memoryName, const json& own) {
  SharedConfig result;
  result.text = common::WriteConfigText(own);
  const std::string& text = result.text;
  result.block =
      platform::SharedBlock::Attach(memoryName, kShareMemorySize, [&text](char* data, size_t size) {
        // A text cut to fit would not be JSON for the readers: store none instead.
        if (text.size() < size) {
          std::memcpy(data, text.c_str(), text.size() + 1);
        } else {
          LOG(WARNING) << "【shell::BuildStartupConfig】startup config of " << text.size()
                       << " bytes does not fit the shared memory; not shared";
        }
      });
  if (!result.block) {
    LOG(ERROR) << "【shell::BuildStartupConfig】shared memory " << memoryName
               << " cannot be attached; the startup config is not shared: " << std::strerror(errno);
    return result;
  }
  if (result.block->first()) return result;
  const std::string_view stored = StoredText(*result.block);
  if (stored.empty()) return result;
  json merged = json::parse(stored, nullptr, false);
  if (!merged.is_object()) return result;  // cut short or not ours: this process's own object
  common::MergeConfig(merged, own);
  result.text = common::WriteConfigText(merged);
  return result;
}

std::string ShareMemoryName(const std::string& programFolder) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, "-%u-%016llx", static_cast<unsigned>(geteuid()),
                static_cast<unsigned long long>(Fnv1a(programFolder)));
  return std::string("/") + kShareMemoryName + suffix;
}

std::string BuildStartupConfig(const std::optional<common::ProgramLayout>& layout) {
  const std::vector<std::u16string> args(
      g_argv.begin(), g_argv.begin() + std::min<size_t>(g_argv.size(), g_argc < 0 ? 0 : g_argc));
  const json own = AppSwitchesObject(args, g_shellSettings->GetShowDevTools());
  if (!layout) {
    // The block's name stands for the program folder: without it there is nobody to share with.
    LOG(ERROR) << "【shell::BuildStartupConfig】the program folder is unknown; the startup "
                  "config is not shared";
    return common::WriteConfigText(own);
  }
  const std::string runtime = RuntimeFolder();
  if (runtime.empty()) {
    LOG(ERROR) << "【shell::BuildStartupConfig】no private runtime folder; the startup config is "
                  "not shared";
    return common::WriteConfigText(own);
  }
  SharedConfig shared = ShareConfig(runtime + ShareMemoryName(layout->folder), own);
  g_shareView = std::move(shared.block);
  return shared.text;
}

std::string RuntimeFolder(std::string* whyNone) {
  return platform::PrivateRuntimeFolder(kRuntimeFolderName, whyNone);
}

}  // namespace shell
