// The pure rules behind downloads, load errors and script dialogs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "adapter/download_path.h"
#include "adapter/host_commands.h"
#include "adapter/js_dialog_handler.h"
#include "adapter/load_error_handler.h"
#include "adapter/load_error_page.h"
#include "scheme/client_scheme_handler.h"
#include "support/temp_folder.h"

namespace Orv::Adapter {
namespace {

// A suggested download name and the single safe file name it must become.
struct NameCase {
  std::string suggested;
  std::string safe;
};

class SafeDownloadNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(SafeDownloadNameTest, StaysOneNameInsideTheFolder) {
  EXPECT_EQ(SafeDownloadName(GetParam().suggested), GetParam().safe);
}

// Slashes and backslashes become underscores and leading dots are dropped, so "../../etc/passwd"
// turns into ".._.._etc_passwd" and then "_.._etc_passwd". Control characters vanish, and an
// invalid byte becomes U+FFFD. An empty, "." or ".." name falls back to "download", while "/"
// alone stays "_".
INSTANTIATE_TEST_SUITE_P(
    Names, SafeDownloadNameTest,
    testing::Values(NameCase{"report.pdf", "report.pdf"},
                    NameCase{"报告 2024.xlsx", "报告 2024.xlsx"},
                    NameCase{"../../etc/passwd", "_.._etc_passwd"},
                    NameCase{"a/b\\c.txt", "a_b_c.txt"}, NameCase{"..", "download"},
                    NameCase{".", "download"}, NameCase{"", "download"}, NameCase{"/", "_"},
                    NameCase{".hidden", "hidden"}, NameCase{"line\nbreak\t.txt", "linebreak.txt"},
                    NameCase{std::string("bad\xff") + ".txt", "bad\xef\xbf\xbd.txt"}));

TEST(SafeDownloadName, AnOverlongNameIsCutOnACharacterAndKeepsItsExtension) {
  std::string longName;
  // 200 three-byte characters make 600 bytes, far over the 255-byte limit.
  for (int i = 0; i < 200; ++i) longName += "文";  // 3 bytes each
  const std::string safe = SafeDownloadName(longName + ".pdf");
  EXPECT_LE(safe.size(), 255u);
  EXPECT_EQ(safe.substr(safe.size() - 4), ".pdf");
  // 255 bytes minus the 4-byte extension leave 251. Whole 3-byte characters fit 83 times, which is
  // 249 bytes, so the name ends up 253 bytes long.
  EXPECT_EQ(safe.size() - 4, 251u / 3 * 3);  // whole characters only
}

class DocumentsFolderTest : public testing::Test {
 protected:
  // Writes a user-dirs file under a temporary home and points HOME and XDG_CONFIG_HOME at it. GLib
  // caches the special folders, so the cache must be reloaded or an earlier lookup would come
  // back.
  void UseDocuments(const std::string& line) {
    std::filesystem::create_directories(home_.File(".config"));
    home_.Write(".config/user-dirs.dirs", line);
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_.File(".config").c_str(), 1);
    g_reload_user_special_dirs_cache();
  }
  TempFolder home_;
};

TEST_F(DocumentsFolderTest, AMissingFolderIsCreated) {
  UseDocuments("XDG_DOCUMENTS_DIR=\"$HOME/Papers/deep\"\n");
  EXPECT_EQ(DocumentsFolder(), home_.File("Papers/deep"));
  EXPECT_TRUE(std::filesystem::is_directory(home_.File("Papers/deep")));
  // GetDownloadPath puts the made-safe name inside the documents folder, so "a/b.txt" lands as
  // a_b.txt.
  EXPECT_EQ(GetDownloadPath("a/b.txt"), home_.File("Papers/deep/a_b.txt"));
}

// An empty user-dirs file names no documents folder, so Documents under the home is expected.
TEST_F(DocumentsFolderTest, WithoutANamedFolderTheUsualOneIsUsed) {
  UseDocuments("");
  EXPECT_EQ(DocumentsFolder(), home_.File("Documents"));
}

// A plain file sits where a parent folder would go, so creating the folder fails. Both lookups
// then give an empty string instead of a path.
TEST_F(DocumentsFolderTest, AFolderThatCannotBeMadeGivesNoPath) {
  home_.Write("a-file", "in the way");
  UseDocuments("XDG_DOCUMENTS_DIR=\"$HOME/a-file/Papers\"\n");
  EXPECT_EQ(DocumentsFolder(), "");
  EXPECT_EQ(GetDownloadPath("report.pdf"), "");
}

// Cancelled network loads and frame loads interrupted by a policy change are not shown. A plain
// network failure is shown, and a cancel from another error domain does not count as one.
TEST(LoadErrors, CancelledAndReplacedLoadsAreNotErrorsToShow) {
  GError* cancelled =
      g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "x");
  GError* download = g_error_new_literal(
      WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, "x");
  GError* failed = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, "x");
  GError* other = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "x");
  EXPECT_TRUE(IsCancelledLoad(cancelled));
  EXPECT_TRUE(IsCancelledLoad(download));
  EXPECT_FALSE(IsCancelledLoad(failed));
  EXPECT_FALSE(IsCancelledLoad(other));
  // These errors were made by hand, so each one is freed by hand.
  for (GError* error : {cancelled, download, failed, other}) g_error_free(error);
}

// Matching works on the decoded file path: %20 is read as a space, a "./" segment is ignored, and
// a fragment or query does not count. The same path under another scheme does not match, and
// neither does an empty address.
TEST(LoadErrors, TheErrorPageIsKnownInAnySpellingOfItsAddress) {
  const std::string page = ErrorPagePath("/opt/my app");
  EXPECT_EQ(page, "/opt/my app/packages/defaultpage/loaderror.html");
  EXPECT_TRUE(IsErrorPage("file:///opt/my%20app/packages/defaultpage/loaderror.html", page));
  EXPECT_TRUE(IsErrorPage("file:///opt/my%20app/packages/./defaultpage/loaderror.html#x", page));
  EXPECT_TRUE(IsErrorPage("file:///opt/my%20app/packages/defaultpage/loaderror.html?a=1", page));
  EXPECT_FALSE(IsErrorPage("file:///opt/my%20app/packages/defaultpage/other.html", page));
  EXPECT_FALSE(IsErrorPage("http://host/opt/my%20app/packages/defaultpage/loaderror.html", page));
  EXPECT_FALSE(IsErrorPage("", page));
}

// A dialog type, whether a box shows, the text it shows, and the box's kind.
struct BoxCase {
  int type;
  bool shown;
  std::string text;
  platform::MessageBoxKind kind;
};

class DialogBoxTest : public testing::TestWithParam<BoxCase> {};

TEST_P(DialogBoxTest, ShowsWhatTheDialogTypeAsksFor) {
  const DialogBox box = ClientJSDialogHandler::BoxFor(GetParam().type, "the question", "offered");
  EXPECT_EQ(box.shown, GetParam().shown);
  EXPECT_EQ(box.text, GetParam().text);
  // The kind is checked only for shown boxes, because the case that shows nothing carries only a
  // placeholder kind.
  if (box.shown) {
    EXPECT_EQ(box.kind, GetParam().kind);
  }
}

using platform::MessageBoxKind;
// A prompt shows the offered text rather than the message. Confirm and before-unload ask
// OK/Cancel. An unknown type shows nothing and has empty text.
INSTANTIATE_TEST_SUITE_P(Types, DialogBoxTest,
                         testing::Values(BoxCase{WEBKIT_SCRIPT_DIALOG_ALERT, true, "the question",
                                                 MessageBoxKind::kPlain},
                                         BoxCase{WEBKIT_SCRIPT_DIALOG_CONFIRM, true, "the question",
                                                 MessageBoxKind::kQuestionOkCancel},
                                         BoxCase{WEBKIT_SCRIPT_DIALOG_PROMPT, true, "offered",
                                                 MessageBoxKind::kPlain},
                                         BoxCase{WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM, true,
                                                 "the question", MessageBoxKind::kQuestionOkCancel},
                                         BoxCase{99, false, "", MessageBoxKind::kPlain}));

// The program's own error page: the scheme's text as it is, the engine's inside a sentence of
// ours, every line a paragraph, nothing of the address or the text read as markup.
TEST(LoadErrors, TheProgramsOwnPageSaysWhatWentWrongAndWhatToCheck) {
  // An error in the scheme's own domain keeps its text exactly, markup characters included.
  g_autoptr(GError) scheme = g_error_new_literal(Orv::Scheme::SchemeLoadErrorQuark(), 404,
                                                 "没有文件<b>。\n请检查：地址。");
  EXPECT_EQ(Orv::Adapter::LoadFailureText(scheme), "没有文件<b>。\n请检查：地址。");
  g_autoptr(GError) engine =
      g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "Could not connect");
  // A message from any other domain is wrapped in full-width parentheses inside the program's
  // sentence, followed by a new line that says what to check.
  const std::string text = Orv::Adapter::LoadFailureText(engine);
  EXPECT_NE(text.find("（Could not connect）"), std::string::npos) << text;
  EXPECT_NE(text.find("\n请检查："), std::string::npos) << text;
  const std::string page =
      Orv::Adapter::BuiltInErrorPage("orva://package/a.wpk/<x>.html?a=1&b=2", "第一行<i>\n第二行");
  // Each text line becomes its own paragraph with < and > escaped, and the address's & turns into
  // &amp;. The page carries no script and declares UTF-8.
  EXPECT_NE(page.find("<p>第一行&lt;i&gt;</p>\n<p>第二行</p>"), std::string::npos) << page;
  EXPECT_NE(page.find("orva://package/a.wpk/&lt;x&gt;.html?a=1&amp;b=2"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
}

TEST(HostCommands, DownloadNoticesHaveTheirTexts) {
  // Only codes 32001 and 32002 have notice texts; 32003 and 0 give a null pointer.
  EXPECT_STREQ(HostCommandText(32001), "下载完成！");
  EXPECT_STREQ(HostCommandText(32002), "下载失败！");
  EXPECT_EQ(HostCommandText(32003), nullptr);
  EXPECT_EQ(HostCommandText(0), nullptr);
}

}  // namespace
}  // namespace Orv::Adapter
