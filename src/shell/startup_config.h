#pragma once
// The start-up configuration: a compact JSON object of strings, "ShowDevTools" plus one member
// per "--shell-app-key=value" argument, shared with the later processes of the program.
//
// The first process of the program stores its text in the shared block "Shell_Share_Memory";
// every later process (its web processes included) takes that object and puts its own members
// over it. The block lives while a process of the program runs, and is private to the user and
// to the program folder. Call on the main thread during start-up.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/config_text.h"
#include "common/program_layout.h"
#include "platform/shared_block.h"

namespace shell {

inline constexpr char16_t kAppSwitchPrefix[] = u"--shell-app-";
inline constexpr char kShareMemoryName[] = "Shell_Share_Memory";
inline constexpr size_t kShareMemorySize = 4096;
// Most "." a key may hold: each one nests an object one level deeper.
inline constexpr int kMaxKeyNesting = 64;

// The StartupConfig text of this process, from g_argv and the ShowDevTools setting, shared with
// the other processes of the program in the layout's folder (not shared without one). Keeps the
// shared block attached until the process ends.
std::string BuildStartupConfig(const std::optional<common::ProgramLayout>& layout);

// The object made of the ShowDevTools text (ANSI code page) and every "--shell-app-" argument:
// the text after the prefix is split at each "=", pieces trimmed; the first piece is the key
// (a "." in it makes nested objects), the second the value, the rest is dropped. An argument
// without "=" gives nothing; one whose key holds more than kMaxKeyNesting "." is left out with
// a WARNING line. Later arguments win.
nlohmann::json AppSwitchesObject(const std::vector<std::u16string>& args,
                                 const std::string& showDevTools);

struct SharedConfig {
  std::string text;                              // this process's StartupConfig
  std::unique_ptr<platform::SharedBlock> block;  // empty when no block could be attached
};

// Stores `own` in the block in the file `memoryName` when this process is the first, else merges it
// over the stored object. A stored text that is not a JSON object, and a missing block, leave `own`
// alone; a text too long for the block is not stored.
SharedConfig ShareConfig(const std::string& memoryName, const nlohmann::json& own);

// The block's file name ("/name", in RuntimeFolder()) for the program in `programFolder` run by
// this user.
std::string ShareMemoryName(const std::string& programFolder);

// The folder of the program's shared blocks and sockets: the user's private runtime folder
// (platform::PrivateRuntimeFolder), else ~/.cache/<kRuntimeFolderName>, else
// /tmp/<kRuntimeFolderName>-<uid>. Empty when none, with the reasons in `whyNone`.
inline constexpr char kRuntimeFolderName[] = "Marovane-runtime";
std::string RuntimeFolder(std::string* whyNone = nullptr);

}  // namespace shell
