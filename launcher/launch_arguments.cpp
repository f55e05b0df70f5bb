#include "launch_arguments.h"

#include "common/common_function.h"

namespace launcher {

std::vector<std::u16string> SplitWstr(const std::u16string& text,
                                      const std::u16string& separators) {
  std::vector<std::u16string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(separators, start);
    if (end == std::u16string::npos) end = text.size();
    // Adjacent separators, or one at the very start, give end == start, so no empty piece is kept.
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string RestOfArgument(const std::string& argument) {
  const size_t pos = argument.find("://");
  if (pos == std::string::npos) return {};
  std::string rest = argument.substr(pos + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  return rest;
}

std::u16string ParametersText(const std::vector<std::u16string>& items) {
  std::u16string parameters;
  for (const std::u16string& item : items) {
    parameters += u' ';
    parameters += item;
  }
  return parameters;
}

std::vector<std::string> MainProgramArguments(int argc, const char* const* argv) {
  // With no first argument, the main program gets no arguments at all.
  if (argc < 2 || argv[1] == nullptr) return {};
  const std::u16string rest = commonFunction::StrToWstr(RestOfArgument(argv[1]));
  const std::u16string parameters = ParametersText(SplitWstr(rest, u","));
  std::vector<std::string> arguments;
  for (const std::u16string& word : SplitWstr(parameters, u" \t")) {
    arguments.push_back(commonFunction::WstrToStr(word));
  }
  return arguments;
}

}  // namespace launcher
