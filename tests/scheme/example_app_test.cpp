// The example application as the build packed it into the program folder: its start page,
// image and data-store note come out of the real stores through the scheme. (Its audio plays
// through the program's own media source, which only the real program has: the end-to-end
// OrvaTest.TheExampleApplicationRunsFromItsStores plays it.)
#include <gtk/gtk.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scheme/rpk_password.h"
#include "scheme_test_support.h"
#include "scheme_view.h"
#include "support/gtk_display.h"

namespace {

TEST(ExampleAppTest, StartPageImageAndNoteComeFromTheStores) {
  ASSERT_TRUE(OpenGtkDisplay()) << "no display";
  schemetest::UseOwnSessionFolder();
  Orv::Adapter::SetRpkPwd("paper-demo-key");  // what the page sets through the bridge
  schemetest::SchemeView view(ORV_PROGRAM_DIR);
  ASSERT_TRUE(view.Load("orva://package/app.wpk/index.html"));
  const std::string result = view.Run(R"(
    const img = document.getElementById('logo');
    await new Promise((done) => img.complete ? done() : (img.onload = img.onerror = done));
    const start = performance.now();
    while (document.getElementById('note').textContent === 'loading' && performance.now() - start < 30000)
      await new Promise((r) => setTimeout(r, 20));
    return {title: document.title, image: img.naturalWidth,
            note: document.getElementById('note').textContent,
            style: getComputedStyle(document.body).fontFamily};
  )");
  const auto r = nlohmann::json::parse(result, nullptr, false);
  ASSERT_TRUE(r.is_object()) << result;
  EXPECT_EQ(r["title"], "Marovane example");
  EXPECT_EQ(r["image"], 48);
  EXPECT_EQ(r["note"].get<std::string>().rfind("Welcome", 0), 0u) << r["note"];
  EXPECT_EQ(r["style"], "sans-serif");
}

}  // namespace
