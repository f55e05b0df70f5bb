/*
 * Converts between string vectors and GVariant "as" arrays for the messages exchanged with web
 * processes, and looks up one parameter by position. Invalid UTF-8 is repaired on the way out, so
 * converting there and back can change such an item.
 */
#include "protocol/process_messages.h"

#include <glib.h>

namespace Orv::Protocol {

GVariant* StringListToVariant(const std::vector<std::string>& items) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
  for (const std::string& item : items) {
    // GVariant strings must be valid UTF-8; the page's lone surrogates arrive already replaced.
    if (g_utf8_validate(item.data(), static_cast<gssize>(item.size()), nullptr)) {
      g_variant_builder_add(&builder, "s", item.c_str());
    } else {
      // The repaired copy is newly allocated with invalid bytes replaced; the builder copies it,
      // so it is freed right after.
      gchar* valid = g_utf8_make_valid(item.data(), static_cast<gssize>(item.size()));
      g_variant_builder_add(&builder, "s", valid);
      g_free(valid);
    }
  }
  // The result is floating: the caller sinks it or passes it on to a call that takes it.
  return g_variant_builder_end(&builder);
}

std::vector<std::string> VariantToStringList(GVariant* variant) {
  std::vector<std::string> items;
  // A null or mistyped variant gives the same empty vector as an empty array.
  if (variant == nullptr || !g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING_ARRAY)) {
    return items;
  }
  const gsize count = g_variant_n_children(variant);
  items.reserve(count);
  for (gsize i = 0; i < count; ++i) {
    gsize length = 0;
    // The child is a new reference, so it is released after its text is copied into the vector.
    GVariant* child = g_variant_get_child_value(variant, i);
    const gchar* text = g_variant_get_string(child, &length);
    items.emplace_back(text, length);
    g_variant_unref(child);
  }
  return items;
}

std::string ItemOrEmpty(const std::vector<std::string>& items, size_t index) {
  // For items {"a"}, index 1 gives "".
  return index < items.size() ? items[index] : std::string();
}

}  // namespace Orv::Protocol
