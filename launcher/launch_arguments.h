#pragma once
// How the starter turns its URL-style argument ("scheme://item,item/") into the main program's
// arguments. The items are not decoded or quoted; their blanks separate arguments.
#include <string>
#include <vector>

namespace launcher {

// Cuts `text` at every character that occurs in `separators`; empty pieces are dropped.
std::vector<std::u16string> SplitWstr(const std::u16string& text, const std::u16string& separators);

// The argument after its first "://", with one trailing '/' removed. An argument without "://"
// holds no items and gives the empty text.
std::string RestOfArgument(const std::string& argument);

// One blank before each item: the text the main program would find as its parameters.
std::u16string ParametersText(const std::vector<std::u16string>& items);

// The main program's arguments for the starter's own `argv`: the items of the first argument,
// split again at blanks and tabs, in the narrow encoding of the process locale. Further
// arguments are ignored.
std::vector<std::string> MainProgramArguments(int argc, const char* const* argv);

}  // namespace launcher
