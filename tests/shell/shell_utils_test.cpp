/*
 * Tests ShellUtils and the shell helpers: date text, the folder check, parent pids through process
 * handles, image paths, lookup of running processes by name, and recursive deletion. Process
 * lookups start copies of the probe under chosen names with "hold" and wait for its "ready" line,
 * so the process surely runs while checked. DeleteDirectoryTest captures the log for each test;
 * cases that need folder permissions to hold run the call as an ordinary user, since root is not
 * stopped by them.
 */
#include "shell/shell_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/common_function.h"
#include "log_capture.h"
#include "platform/process_table.h"
#include "platform/program_folder.h"
#include "support/child_process.h"
#include "support/ordinary_user.h"
#include "support/temp_folder.h"
#include "support/today.h"

namespace {

namespace fs = std::filesystem;

TEST(ShellUtilsTest, InstanceIsMadeOnce) {
  ASSERT_NE(ShellUtils::GetInstance(), nullptr);
  // Two calls give the same pointer.
  EXPECT_EQ(ShellUtils::GetInstance(), ShellUtils::GetInstance());
}

TEST(ShellUtilsTest, DateStringIsTodaysLocalDate) {
  EXPECT_EQ(ShellUtils::GetInstance()->GetDateString(), TodayAsLogDate());
}

TEST(ShellUtilsTest, IsDirectoryOnlyForListableFolders) {
  TempFolder folder;
  ShellUtils* utils = ShellUtils::GetInstance();
  fs::create_directory(folder / "empty");
  folder.Write("file", "x");
  fs::create_directory_symlink(folder / "empty", folder / "link");
  EXPECT_EQ(utils->IsDirectory(folder / "empty"), 1);
  EXPECT_EQ(utils->IsDirectory(folder / "link"), 1);
  EXPECT_EQ(utils->IsDirectory(folder / "file"), 0);
  EXPECT_EQ(utils->IsDirectory(folder / "missing"), 0);
  // A name part of 600 bytes is longer than the 255 that common Linux file systems allow, so the
  // path cannot exist.
  EXPECT_EQ(utils->IsDirectory(folder.path() + "/" + std::string(600, 'a')), 0);
  fs::create_directory(folder / "closed");
  chmod((folder / "closed").c_str(), 0);
  const std::string closed = folder / "closed";
  // The expected 10 means IsDirectory gave 0 for a folder the ordinary user cannot list.
  EXPECT_EQ(RunAsOrdinaryUser(folder.path(), [&] { return utils->IsDirectory(closed) + 10; }), 10);
  // Gives back the permissions so the temporary folder can be removed.
  chmod((folder / "closed").c_str(), 0700);
}

TEST(ShellUtilsTest, ParentOfOwnProcess) {
  EXPECT_EQ(ShellUtils::GetInstance()->GetParentProcessId(platform::OpenProcessHandle(getpid())),
            getppid());
}

TEST(ShellUtilsTest, ParentOfAHandleThatIsNoProcessIsMinusOneAndClosesIt) {
  TempFolder folder;
  folder.Write("file", "x");
  const int fileFd = open((folder / "file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fileFd, 0);
  // A file's descriptor is no process handle: the result is -1 and the descriptor has been closed,
  // so F_GETFD then fails.
  EXPECT_EQ(ShellUtils::GetInstance()->GetParentProcessId(fileFd), -1);
  EXPECT_EQ(fcntl(fileFd, F_GETFD), -1);  // closed
  EXPECT_EQ(ShellUtils::GetInstance()->GetParentProcessId(-1), -1);
  EXPECT_EQ(platform::OpenProcessHandle(0), -1);
}

TEST(ShellUtilsTest, ImagePathOfAProcess) {
  ShellUtils* utils = ShellUtils::GetInstance();
  EXPECT_EQ(utils->GetProcessImagePath(getpid()),
            commonFunction::StrToWstr(platform::ExecutablePath()));
  EXPECT_EQ(utils->GetProcessImagePath(-5), u"");
  EXPECT_EQ(utils->GetProcessImagePath(0x3FFFFFFF), u"");  // above every pid limit
}

TEST(ShellUtilsTest, ProcessesAreFoundByTheirExactName) {
  TempFolder folder;
  // A name no other test uses, so tests running at the same time cannot disturb this one.
  const std::string name = "OrvProbe" + std::to_string(getpid() % 100000);
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Child other(InstallProgram(SHELL_PROBE, folder.path(), lower), {"hold"}, folder.path());
  ASSERT_EQ(other.ReadLine(), "ready");
  // The running lower-case copy does not count, so the match is case-sensitive.
  EXPECT_EQ(shell::ProcessRuns(name), false);
  {
    Child exact(InstallProgram(SHELL_PROBE, folder.path(), name), {"hold"}, folder.path());
    ASSERT_EQ(exact.ReadLine(), "ready");
    EXPECT_EQ(shell::ProcessRuns(name), true);
    // Finish waits for the held probe, so it is gone when checked again.
    exact.Finish();
  }
  EXPECT_EQ(shell::ProcessRuns(name), false);
}

TEST(ShellUtilsTest, UpdaterRunningIsSeen) {
  TempFolder folder;
  // A probe installed as "Nubro" and kept running is what ExistProcess reports as present.
  Child updater(InstallProgram(SHELL_PROBE, folder.path(), "Nubro"), {"hold"}, folder.path());
  ASSERT_EQ(updater.ReadLine(), "ready");
  EXPECT_TRUE(ShellUtils::GetInstance()->ExistProcess());
}

class DeleteDirectoryTest : public ::testing::Test {
 protected:
  // Builds a tree of four files in three nested folders plus an empty folder; Write takes names
  // relative to folder_, hence relative().
  void MakeTree(const std::string& root) {
    fs::create_directories(root + "/a/b/c");
    fs::create_directories(root + "/empty");
    for (const char* file : {"/first.txt", "/a/one", "/a/b/two", "/a/b/c/three"}) {
      folder_.Write(fs::relative(root + file, folder_.path()).string(), "data");
    }
  }
  TempFolder folder_;
  LogCapture log_;
};

TEST_F(DeleteDirectoryTest, RemovesATreeAndItsRoot) {
  const std::string root = folder_ / "root";
  MakeTree(root);
  EXPECT_EQ(shell::DeleteDirectory(root), 1);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(log_.Text(), "");
}

TEST_F(DeleteDirectoryTest, MissingFolderWritesTheErrorLine) {
  const std::string missing = folder_ / "missing";
  // A missing folder gives 0 and one error line with the path, ended by a newline.
  EXPECT_EQ(shell::DeleteDirectory(missing), 0);
  const std::string text = log_.Text();
  EXPECT_NE(text.find(":ERROR:shell_utils.cpp(399)] 【shell::DeleteDirectory】异常，目录：" +
                      missing + "\n"),
            std::string::npos)
      << text;
}

TEST_F(DeleteDirectoryTest, NeverFollowsALinkOutOfTheFolder) {
  const std::string outside = folder_ / "outside";
  fs::create_directories(outside + "/keep");
  folder_.Write("outside/keep/file", "precious");
  folder_.Write("outside/file", "precious");
  const std::string root = folder_ / "root";
  MakeTree(root);
  fs::create_directory_symlink(outside, root + "/a/dirlink");
  fs::create_symlink(outside + "/file", root + "/filelink");
  fs::create_directory_symlink(outside, folder_ / "rootlink");
  fs::create_directory_symlink(outside, folder_ / "slashedlink");

  // A trailing slash still names the folder; links inside it are removed as links, and their
  // targets stay.
  EXPECT_EQ(shell::DeleteDirectory(root + "/"), 1);
  EXPECT_EQ(shell::DeleteDirectory(folder_ / "rootlink"), 1);
  // A link named with trailing slashes is removed itself, and the folder it points to is kept.
  EXPECT_EQ(shell::DeleteDirectory(folder_.path() + "/slashedlink//"), 1);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::is_symlink(folder_ / "rootlink"));
  EXPECT_FALSE(fs::is_symlink(folder_ / "slashedlink"));
  EXPECT_EQ(folder_.Read("outside/keep/file"), "precious");
  EXPECT_EQ(folder_.Read("outside/file"), "precious");
}

TEST_F(DeleteDirectoryTest, ALinkToAFileIsNoFolderAndStays) {
  folder_.Write("file", "precious");
  fs::create_symlink(folder_ / "file", folder_ / "filelink");
  fs::create_symlink(folder_ / "missing", folder_ / "danglinglink");
  for (const std::string& link : {folder_ / "filelink", folder_ / "danglinglink"}) {
    // A link to a file and a dangling link give 0 and an error line each, and stay in place.
    EXPECT_EQ(shell::DeleteDirectory(link), 0) << link;
    EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_NE(
        log_.Text().find(":ERROR:shell_utils.cpp(399)] 【shell::DeleteDirectory】异常，目录：" +
                         link + "\n"),
        std::string::npos)
        << log_.Text();
  }
  EXPECT_EQ(folder_.Read("file"), "precious");
}

// Root removes files from read-only folders. The child writes to the log file its parent opened.
int DeleteDirectoryAsOrdinaryUser(const std::string& owned, const std::string& path) {
  return RunAsOrdinaryUser(owned, [&] { return shell::DeleteDirectory(path); });
}

TEST_F(DeleteDirectoryTest, AFileThatStaysKeepsEveryFolderAboveAndLogsEach) {
  const std::string root = folder_ / "root";
  MakeTree(root);
  // With b read-only, the ordinary user cannot unlink "two" or "c" from it; "three" inside c still
  // goes.
  chmod((root + "/a/b").c_str(), 0500);  // "two" and "c" cannot be removed from it
  // 0: because c and b stay, a and root cannot be removed either, while the files and empty folder
  // beside them are.
  EXPECT_EQ(DeleteDirectoryAsOrdinaryUser(folder_.path(), root), 0);
  // Gives back write access so the temporary folder can be removed.
  chmod((root + "/a/b").c_str(), 0700);
  EXPECT_TRUE(fs::exists(root + "/a/b/two"));
  EXPECT_FALSE(fs::exists(root + "/first.txt"));
  EXPECT_FALSE(fs::exists(root + "/empty"));
  EXPECT_FALSE(fs::exists(root + "/a/one"));
  const std::string text = log_.Text();
  // Each folder left standing, from the deepest up to root, gets its own error line.
  for (const std::string& path : {root + "/a/b/c", root + "/a/b", root + "/a", root}) {
    EXPECT_NE(text.find("目录：" + path + "\n"), std::string::npos) << path << "\n" << text;
  }
}

}  // namespace
