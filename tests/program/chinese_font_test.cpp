// The program's Chinese texts (boxes, captions, the About page) have glyphs on this machine: the
// default font as fontconfig resolves it, with its fallbacks, draws every character.
#include <pango/pangocairo.h>

#include <gtest/gtest.h>

#include <string>

#include "adapter/download_handler.h"
#include "adapter/host_commands.h"
#include "adapter/js_dialog_handler.h"
#include "program/main_window.h"
#include "scheme/about_page.h"

namespace {

// Characters the default font and its fallbacks cannot draw.
int UnknownGlyphs(const std::string& text) {
  PangoFontMap* fonts = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(fonts);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = pango_font_description_from_string("Sans 10");
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.c_str(), -1);
  const int unknown = pango_layout_get_unknown_glyphs_count(layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  g_object_unref(context);
  return unknown;
}

TEST(ChineseFontTest, EveryChineseTextOfTheProgramHasGlyphs) {
  Orv::Scheme::AboutVersions versions{"1.0.0", "2.50", "3.24", "Debian", "2.50"};
  const std::string texts[] = {
      shell::kCloseQuestion,
      shell::kCloseCaption,
      Orv::Adapter::kDialogCaption,
      Orv::Adapter::kDownloadCaption,
      Orv::Adapter::kDownloadCompletedText,
      Orv::Adapter::kDownloadFailedText,
      Orv::Adapter::kSaveDialogTitle,
      "程序出现运行故障，请关闭后重新启动！",
      "检测到程序更新，确定要更新客户端程序吗？",
      Orv::Scheme::AboutPage(versions),
  };
  for (const std::string& text : texts) EXPECT_EQ(UnknownGlyphs(text), 0) << text;
  EXPECT_GT(UnknownGlyphs("\U000F0000"), 0);  // a private-use character no font has
}

}  // namespace
