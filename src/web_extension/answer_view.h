#pragma once
// One answer as the channel read it: views into the channel's buffer, valid while it delivers.
#include <string_view>

namespace Orv::WebProcess {

struct AnswerView {
  std::string_view uid;
  std::string_view result;
};

}  // namespace Orv::WebProcess
