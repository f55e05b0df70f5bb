#pragma once
// Several texts carried across the script boundary in one crossing: the texts joined into one,
// and beside them the UTF-16 length of each, written in decimal and followed by a comma
// ("3,0,12,"). A crossing costs far more than the texts, so requests and answers travel in
// batches. scripts/text_batch.js is the same format on the script side.
#include <cstddef>
#include <string>
#include <string_view>

namespace Orv::WebProcess {

// Builds a batch from UTF-8 texts.
class TextBatchWriter {
 public:
  // False (nothing added) when `text` is not UTF-8: its UTF-16 length is not defined then.
  bool Add(std::string_view text);
  void Clear();
  const std::string& texts() const { return texts_; }
  const std::string& lengths() const { return lengths_; }
  size_t count() const { return count_; }

 private:
  std::string texts_;
  std::string lengths_;
  size_t count_ = 0;
};

// Cuts a batch the script made (its texts as UTF-8) back into its texts, in order.
class TextBatchReader {
 public:
  TextBatchReader(std::string_view texts, std::string_view lengths)
      : texts_(texts), lengths_(lengths) {}
  // False at the end, or where the lengths are not of the format.
  bool Next(std::string_view& text);

 private:
  std::string_view texts_;
  std::string_view lengths_;
  size_t at_ = 0;
};

}  // namespace Orv::WebProcess
