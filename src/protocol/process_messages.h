#pragma once
// What crosses between the program and its web processes: the named messages with their
// string-list parameters, and the keys of the data each web process gets when it starts.
// Pages speak UTF-16; the wire carries UTF-8. Reentrant; no state.
#include <string>
#include <vector>

typedef struct _GVariant GVariant;

namespace Orv::Protocol {

// A page request and its answers: frames of the channel (channel/frame.h), not user messages.
inline constexpr char kRequestMessage[] = "Request";    // uid, pluginKey, actionKey, args
inline constexpr char kResponseMessage[] = "Response";  // uid, result
// Web process -> program, from each page once: the process's token. The reply to the first one
// of a process carries the process's end of a new channel (an fd list of one); the program
// routes the page's view to its process's channel.
inline constexpr char kChannelMessage[] = "Channel";
inline constexpr char kSetRpkPwdMessage[] = "SetRpkPwd";  // key
inline constexpr char kOpenFileMessage[] = "OpenFile";    // uid
// Web process -> program: a link of another origin's main-frame page into "orva" was clicked.
inline constexpr char kEnterAppMessage[] = "EnterApp";  // url

// Keys of the extension's initialisation data (a{sv} of strings).
inline constexpr char kInitProgramFolder[] = "programFolder";
inline constexpr char kInitStartupConfig[] = "startupConfig";
inline constexpr char kInitEngineLogFile[] = "engineLogFile";
inline constexpr char kInitHomeUrl[] = "homeUrl";  // ANSI code page, as shell.ini has it

// A floating "as" variant of the items.
GVariant* StringListToVariant(const std::vector<std::string>& items);
// The items of an "as" variant; anything else (or nothing) gives no items.
std::vector<std::string> VariantToStringList(GVariant* variant);
// The item at `index`, empty when the list is shorter.
std::string ItemOrEmpty(const std::vector<std::string>& items, size_t index);

}  // namespace Orv::Protocol
