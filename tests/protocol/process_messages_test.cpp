// The string lists the named messages carry between the program and its web processes.
#include <glib.h>
#include <gtest/gtest.h>

#include "protocol/process_messages.h"

namespace {

using Orv::Protocol::ItemOrEmpty;
using Orv::Protocol::StringListToVariant;
using Orv::Protocol::VariantToStringList;

// Crosses the process boundary as a message would: the list is serialised to bytes and rebuilt
// from them as an array of strings. ref_sink takes each floating reference, and all three objects
// are released before returning.
std::vector<std::string> RoundTrip(const std::vector<std::string>& items) {
  GVariant* variant = g_variant_ref_sink(StringListToVariant(items));
  // What the other process gets: the serialised bytes.
  GBytes* bytes = g_variant_get_data_as_bytes(variant);
  GVariant* received =
      g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE_STRING_ARRAY, bytes, FALSE));
  std::vector<std::string> result = VariantToStringList(received);
  g_variant_unref(received);
  g_bytes_unref(bytes);
  g_variant_unref(variant);
  return result;
}

TEST(ProcessMessagesTest, ItemsCrossInOrderAndWhole) {
  // Covers an empty item, multi-byte UTF-8 and a 1 MiB item.
  const std::vector<std::string> items{"", "uid", "\xE4\xB8\xAD\xF0\x9F\x98\x80",
                                       std::string(1 << 20, 'x')};
  EXPECT_EQ(RoundTrip(items), items);
}

TEST(ProcessMessagesTest, InvalidUtf8IsMadeValidRatherThanDropped) {
  const auto items =
      RoundTrip({"a\xFF"
                 "b",
                 "ok"});
  ASSERT_EQ(items.size(), 2u);
  // The invalid 0xFF byte becomes U+FFFD in UTF-8, and both items still arrive.
  EXPECT_EQ(items[0],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(items[1], "ok");
}

TEST(ProcessMessagesTest, MissingItemsAndOtherShapesReadEmpty) {
  // A null variant and one that is not a string array both read as an empty list; ItemOrEmpty
  // gives empty text past the end.
  EXPECT_TRUE(VariantToStringList(nullptr).empty());
  GVariant* number = g_variant_ref_sink(g_variant_new_int32(3));
  EXPECT_TRUE(VariantToStringList(number).empty());
  g_variant_unref(number);
  const std::vector<std::string> shortList{"uid"};
  EXPECT_EQ(ItemOrEmpty(shortList, 0), "uid");
  EXPECT_EQ(ItemOrEmpty(shortList, 3), "");
}

}  // namespace
