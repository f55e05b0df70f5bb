// Downloads as a person meets them: a save dialog on the documents folder with the suggested
// name, a box when the download has completed (or failed), nothing for one the user cancelled,
// and a file that lands inside the chosen folder whatever name the server suggested. Files of
// the program's own "orva" URLs download the same way, whole, and a failure leaves no file.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "browser_fixture.h"
#include "loopback_http_server.h"
#include "store_builder.h"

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
  // The box above has the completion's caption too; only a failure is logged before its box.
  EXPECT_EQ(CountInProgramLog("/broken failed: the server sent "), 1) << folder_.ProgramLog();
  EXPECT_NE(ReadFile(home_.File("Papers/broken.bin")).size(),
            std::string(kContent).size() * 10 + 1000);
  EXPECT_FALSE(fs::exists(home_.File("Papers/broken.bin"))) << "a cut-short file is kept";
}

constexpr char kStoreKey[] = "E2e-Download-Key";
constexpr char kDataKey[] = "e2e-data-key";
constexpr size_t kLargeSize = 20 * fixture::kChunkSize + 12345;

// An "orva" page of links to store and local files, one above the other, each 100 pixels high.
class OrvaDownloadsTest : public DownloadsTest {
 protected:
  static constexpr int LinkY(int index) { return 50 + 100 * index; }

  // The page is the package store's index.html, or the same page as a local file.
  void StartStorePage(const std::vector<std::string>& links, bool localPage = false) {
    std::string page = ReportScript() + "<body style=\"margin:0\">";
    for (const std::string& link : links) {
      page +=
          "<a download href=\"" + link + "\" style=\"display:block;height:100px\">" + link + "</a>";
    }
    page += "<script>cef.message.setRpkPwd('" + std::string(kDataKey) +
            "');report('links-loaded');</script></body>";
    std::vector<fixture::StoreRow> rows = fixture::ChunkFile("index.html", page);
    for (auto& row : fixture::ChunkFile("files\\large.bin", large_)) rows.push_back(row);
    for (auto& row : fixture::ChunkFile("files\\small.txt", kContent)) rows.push_back(row);
    // A file whose rows claim more than they hold: it cannot be read whole.
    std::vector<fixture::StoreRow> cut =
        fixture::ChunkFile("files\\cut.bin", large_.substr(0, 3 * fixture::kChunkSize));
    cut.back().content.resize(1000);
    for (auto& row : cut) rows.push_back(row);
    std::filesystem::create_directories(folder_.File("packages"));
    std::filesystem::create_directories(folder_.File("data"));
    fixture::WriteStore(folder_.File("packages/app.wpk"), kStoreKey, rows);
    fixture::WriteStore(folder_.File("data/paper.npk"), kDataKey,
                        fixture::ChunkFile("files\\data.txt", kContent));
    home_.Write("local.txt", kContent);
    home_.Write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    home_.Write("page.html", page);
    Start(localPage ? "orva://local?file=" + home_.File("page.html")
                    : "orva://package/app.wpk/index.html",
          {{"PackageKey", kStoreKey}});
    ASSERT_TRUE(Report("links-loaded"));
  }

  // Every file in the folder, hidden ones included: nothing half-written may stay.
  std::vector<std::string> Everything(const std::string& folder) const {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  const std::string large_ = fixture::PatternBytes(kLargeSize, 11);
};

TEST_F(OrvaDownloadsTest, ALargeStoreFileIsSavedWhole) {
  StartStorePage({"files/large.bin"});
  const auto dialog = SaveDialogFor(LinkY(0));
  ASSERT_TRUE(dialog);
  Keys(*dialog, {"Return"});
  ExpectNotice();
  EXPECT_EQ(Everything(home_.File("Papers")), std::vector<std::string>{"large.bin"});
  EXPECT_TRUE(ReadFile(home_.File("Papers/large.bin")) == large_);
  EXPECT_EQ(CountInProgramLog("【DownloadHandler】"), 0);
}

// The package store, the data store (with the key the page set) and a local file (from a local
// page: a link to another origin is followed, not downloaded).
struct RouteCase {
  const char* name;
  const char* link;  // "$HOME/" is the test's home folder
  bool localPage;
};

class OrvaRouteTest : public OrvaDownloadsTest, public testing::WithParamInterface<RouteCase> {};

TEST_P(OrvaRouteTest, EveryRouteSavesItsFile) {
  std::string link = GetParam().link;
  if (link.find("$HOME/") != std::string::npos) {
    link.replace(link.find("$HOME/"), 6, home_.path() + "/");
  }
  StartStorePage({link}, GetParam().localPage);
  const auto dialog = SaveDialogFor(LinkY(0));
  ASSERT_TRUE(dialog);
  Keys(*dialog, {"Return"});
  ExpectNotice();
  EXPECT_TRUE(WaitForFile(home_.File(std::string("Papers/") + GetParam().name)));
}

INSTANTIATE_TEST_SUITE_P(Routes, OrvaRouteTest,
                         testing::Values(RouteCase{"small.txt", "files/small.txt", false},
                                         RouteCase{"data.txt", "files/data.txt", false},
                                         RouteCase{"local.txt", "orva://local?file=$HOME/local.txt",
                                                   true}),
                         [](const auto& test) {
                           std::string name = test.param.name;
                           return name.substr(0, name.find('.'));
                         });

TEST_F(OrvaDownloadsTest, AFileTheStoreLacksFailsWithoutADialog) {
  StartStorePage({"files/none.bin"});
  EXPECT_TRUE(WaitUntilActive(MainWindow()));
  Click(MainWindow(), 100, LinkY(0));
  ExpectNotice();
  EXPECT_TRUE(WindowsTitled(kSaveTitle).empty());
  EXPECT_TRUE(folder_.WaitForProgramLog("【DownloadHandler】the download of "));
  EXPECT_EQ(CountInProgramLog("files/none.bin failed: files/none.bin cannot be served from"), 1);
  EXPECT_TRUE(Everything(home_.File("Papers")).empty());
}

TEST_F(OrvaDownloadsTest, AFileThatCannotBeReadWholeLeavesNothing) {
  StartStorePage({"files/cut.bin"});
  const auto dialog = SaveDialogFor(LinkY(0));
  ASSERT_TRUE(dialog);
  Keys(*dialog, {"Return"});
  ExpectNotice();
  EXPECT_TRUE(folder_.WaitForProgramLog("files/cut.bin failed: "));
  EXPECT_TRUE(Everything(home_.File("Papers")).empty());
}

TEST_F(OrvaDownloadsTest, ACancelledStoreDownloadLeavesNothing) {
  StartStorePage({"files/large.bin"});
  const auto dialog = SaveDialogFor(LinkY(0));
  ASSERT_TRUE(dialog);
  Keys(*dialog, {"Escape"});
  ASSERT_TRUE(display_.WaitForNoWindow({"--name", std::string("^") + kSaveTitle + "$"}));
  // A notice would be up before the next download's dialog.
  const auto again = SaveDialogFor(LinkY(0));
  ASSERT_TRUE(again);
  EXPECT_TRUE(WindowsTitled(kNoticeCaption).empty());
  Keys(*again, {"Escape"});
  ASSERT_TRUE(display_.WaitForNoWindow({"--name", std::string("^") + kSaveTitle + "$"}));
  EXPECT_TRUE(Everything(home_.File("Papers")).empty());
}

}  // namespace
}  // namespace e2e
