// Downloads as a person meets them: a save dialog on the documents folder with the suggested
// name, a box when the download has completed (or failed), nothing for one the user cancelled,
// and a file that lands inside the chosen folder whatever name the server suggested.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "browser_fixture.h"
#include "loopback_http_server.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kSaveTitle[] = "另存为";
constexpr char kNoticeCaption[] = "文件下载";
constexpr char kContent[] = "the downloaded content\n";

// Three links, one above the other, each 150 pixels high.
constexpr char kLinksPage[] = R"(<html><body style="margin:0">
<a href="/file" style="display:block;height:150px">file</a>
<a href="/escaping" style="display:block;height:150px">escaping</a>
<a href="/broken" style="display:block;height:150px">broken</a>
<script>report('links-loaded');</script></body></html>)";

constexpr int kFileLink = 75, kEscapingLink = 225, kBrokenLink = 375;

HttpAnswer Attachment(const std::string& name, HttpAnswer::Kind kind = HttpAnswer::Kind::kWhole) {
  HttpAnswer answer;
  answer.contentType = "application/octet-stream";
  answer.body = kContent;
  answer.headers = {"Content-Disposition: attachment; filename=\"" + name + "\""};
  answer.kind = kind;
  return answer;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every regular file under `folder`, hidden ones (the desktop's own) left out.
std::vector<fs::path> FilesUnder(const fs::path& folder) {
  std::vector<fs::path> files;
  for (auto entry = fs::recursive_directory_iterator(folder);
       entry != fs::recursive_directory_iterator(); ++entry) {
    if (entry->path().filename().string().front() == '.') {
      entry.disable_recursion_pending();
      continue;
    }
    if (entry->is_regular_file()) files.push_back(entry->path());
  }
  return files;
}

class DownloadsTest : public BrowserTest {
 protected:
  // `documents`: the documents folder as user-dirs.dirs names it ("" writes no such file).
  void StartWithDocuments(const std::string& documents) {
    if (!documents.empty()) {
      home_.Write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + documents + "\"\n");
    }
    server_.Serve("/links.html", HttpAnswer::Page(ReportScript() + kLinksPage));
    server_.Serve("/file", Attachment("report.txt"));
    server_.Serve("/escaping", Attachment("../../outside/../x.txt"));
    server_.Serve("/broken", Attachment("broken.bin", HttpAnswer::Kind::kCutShort));
    Start(server_.Url("/links.html"));
    ASSERT_TRUE(Report("links-loaded"));
  }

  // Clicks a link, once the main window is active, and waits for the save dialog, which the
  // main window owns.
  std::optional<std::string> SaveDialogFor(int linkY) {
    EXPECT_TRUE(WaitUntilActive(MainWindow()));
    Click(MainWindow(), 100, linkY);
    const auto dialog = WaitForTitle(kSaveTitle);
    if (dialog) {
      EXPECT_EQ(OwnerOf(*dialog), MainWindow());
    }
    return dialog;
  }

  // The completion box, over the main window; closed with OK.
  void ExpectNotice() {
    const auto notice = WaitForTitle(kNoticeCaption);
    ASSERT_TRUE(notice);
    EXPECT_EQ(OwnerOf(*notice), MainWindow());
    Keys(*notice, {"Return"});
    EXPECT_TRUE(display_.WaitForNoWindow({"--name", std::string("^") + kNoticeCaption + "$"}));
  }

  bool WaitForFile(const fs::path& path) {
    return Eventually([&] { return ReadFile(path) == kContent; });
  }

  LoopbackHttpServer server_;
};

struct DocumentsCase {
  const char* name;
  const char* setting;   // user-dirs.dirs value, "" for none
  const char* expected;  // where the file lands, under the home folder
};

class DocumentsFolderTest : public DownloadsTest,
                            public testing::WithParamInterface<DocumentsCase> {};

TEST_P(DocumentsFolderTest, CompletedDownloadLandsThereAndIsAnnounced) {
  home_.Write("a-file", "in the way");
  StartWithDocuments(GetParam().setting);
  const auto dialog = SaveDialogFor(kFileLink);
  ASSERT_TRUE(dialog);
  Keys(*dialog, {"Return"});
  EXPECT_TRUE(WaitForFile(home_.File(GetParam().expected)));
  ExpectNotice();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, DocumentsFolderTest,
    testing::Values(DocumentsCase{"Named", "$HOME/Papers", "Papers/report.txt"},
                    DocumentsCase{"NamedAndMissing", "$HOME/My Papers/deep",
                                  "My Papers/deep/report.txt"},
                    DocumentsCase{"NotNamed", "", "Documents/report.txt"},
                    DocumentsCase{"CannotBeMade", "$HOME/a-file/Papers", "report.txt"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DownloadsTest, ASuggestedNameWithSeparatorsStaysInTheFolder) {
  StartWithDocuments("$HOME/Papers");
  const auto dialog = SaveDialogFor(kEscapingLink);
  ASSERT_TRUE(dialog);
  Keys(*dialog, {"Return"});
  ASSERT_TRUE(Eventually([&] { return FilesUnder(home_.path()).size() == 1; }));
  const fs::path saved = FilesUnder(home_.path()).front();
  EXPECT_EQ(saved.parent_path(), fs::path(home_.File("Papers")));
  EXPECT_TRUE(WaitForFile(saved));
  ExpectNotice();
}

TEST_F(DownloadsTest, TheUserMayChooseAnotherPlace) {
  StartWithDocuments("$HOME/Papers");
  fs::create_directories(home_.File("elsewhere"));
  const auto dialog = SaveDialogFor(kFileLink);
  ASSERT_TRUE(dialog);
  Keys(*dialog, {"ctrl+a"});
  display_.Xdotool({"type", "--delay", "20", home_.File("elsewhere/chosen.txt")});
  Keys(*dialog, {"Return"});
  EXPECT_TRUE(WaitForFile(home_.File("elsewhere/chosen.txt")));
  ExpectNotice();
  EXPECT_FALSE(fs::exists(home_.File("Papers/report.txt")));
}

TEST_F(DownloadsTest, ACancelledDownloadShowsNothing) {
  StartWithDocuments("$HOME/Papers");
  auto dialog = SaveDialogFor(kFileLink);
  ASSERT_TRUE(dialog);
  Keys(*dialog, {"Escape"});
  ASSERT_TRUE(display_.WaitForNoWindow({"--name", std::string("^") + kSaveTitle + "$"}));
  // A notice of the cancelled download would be up before the next download's dialog.
  dialog = SaveDialogFor(kFileLink);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(WindowsTitled(kNoticeCaption).empty());
  Keys(*dialog, {"Escape"});
  ASSERT_TRUE(display_.WaitForNoWindow({"--name", std::string("^") + kSaveTitle + "$"}));
  EXPECT_TRUE(FilesUnder(home_.File("Papers")).empty());
}

TEST_F(DownloadsTest, AFailedDownloadIsAnnounced) {
  StartWithDocuments("$HOME/Papers");
  const auto dialog = SaveDialogFor(kBrokenLink);
  ASSERT_TRUE(dialog);
  Keys(*dialog, {"Return"});
  ExpectNotice();
  EXPECT_NE(ReadFile(home_.File("Papers/broken.bin")).size(),
            std::string(kContent).size() * 10 + 1000);
}

}  // namespace
}  // namespace e2e
