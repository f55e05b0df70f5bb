// The process counters in real processes of a program folder: out of other users' reach, an
// ERROR line and a cautious start when they cannot be had, and gone with the last process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/startup_config.h"
#include "start_folder.h"
#include "support/child_process.h"
#include "support/ordinary_user.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A program folder whose processes use their own private runtime folder.
class CountedFolder {
 public:
  explicit CountedFolder(const std::string& settings) : folder_(settings) {
    fs::create_directories(Runtime());
    fs::permissions(Runtime(), fs::perms::owner_all);
    fs::create_directories(folder_ / "temp");
    folder_.Write("temp/jar.txt", "cookies of a running instance");
  }
  const StartFolder& folder() const { return folder_; }
  std::string Runtime() const { return folder_ / "run"; }
  std::vector<std::string> Environment() const {
    std::vector<std::string> changes = folder_.Environment();
    changes.push_back("XDG_RUNTIME_DIR=" + Runtime());
    return changes;
  }
  // The names another user could compute for this program folder.
  std::vector<std::string> GuessableNames() const {
    const std::string base = shell::ShareMemoryName(fs::canonical(folder_.path()).string());
    return {base, base + "-counters"};
  }

 private:
  StartFolder folder_;
};

TEST(ProcessCounters, AnotherUserCannotSwitchThemOff) {
  CountedFolder counted("ClearTemp=1\n");
  // Another user creates, open to everybody, every object it can name: in the shared-memory
  // folder and in our runtime folder (which it cannot enter).
  std::vector<std::string> planted;
  for (const std::string& name : counted.GuessableNames()) {
    planted.push_back("/dev/shm" + name);
    planted.push_back(counted.Runtime() + name);
  }
  TempFolder scratch;
  ASSERT_GE(RunAsOrdinaryUser(scratch.path(),
                              [&] {
                                for (const std::string& path : planted) {
                                  const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
                                  if (fd >= 0) fchmod(fd, 0666), close(fd);
                                }
                                return 0;
                              }),
            0);

  Child first(counted.folder().probe(), {"hold"}, counted.folder().path(), counted.Environment());
  ASSERT_EQ(first.ReadLine(), "ready");
  Child second(counted.folder().probe(), {"clear-temp"}, counted.folder().path(),
               counted.Environment());
  EXPECT_EQ(second.Finish().output, "cleared\n");
  for (const std::string& path : planted) unlink(path.c_str());

  EXPECT_EQ(counted.folder().Read("temp/jar.txt"), "cookies of a running instance");
  EXPECT_THAT(counted.folder().Log(), Not(HasSubstr("ERROR")));
}

TEST(ProcessCounters, UnknownCountLogsAnErrorAndLeavesTempAlone) {
  CountedFolder counted("ClearTemp=1\n");
  // Something that is no file stands where the counters would be.
  fs::create_directories(counted.Runtime() + counted.GuessableNames()[1]);
  Child alone(counted.folder().probe(), {"clear-temp"}, counted.folder().path(),
              counted.Environment());
  EXPECT_EQ(alone.Finish().output, "cleared\n");
  EXPECT_EQ(counted.folder().Read("temp/jar.txt"), "cookies of a running instance");
  EXPECT_THAT(counted.folder().Log(), HasSubstr(" cannot be opened; processes are not counted: "));
  EXPECT_THAT(counted.folder().Log(), HasSubstr(":ERROR:"));
}

TEST(ProcessCounters, GoneWithTheLastProcess) {
  CountedFolder counted("ClearTemp=1\n");
  Child first(counted.folder().probe(), {"hold"}, counted.folder().path(), counted.Environment());
  ASSERT_EQ(first.ReadLine(), "ready");
  Child second(counted.folder().probe(), {"hold"}, counted.folder().path(), counted.Environment());
  ASSERT_EQ(second.ReadLine(), "ready");
  EXPECT_FALSE(fs::is_empty(counted.Runtime()));
  EXPECT_EQ(first.Finish().waitStatus, 0);
  EXPECT_FALSE(fs::is_empty(counted.Runtime())) << "another process still counts";
  EXPECT_EQ(second.Finish().waitStatus, 0);
  EXPECT_TRUE(fs::is_empty(counted.Runtime()));
  // A start after that is alone again and may clear temp.
  Child next(counted.folder().probe(), {"clear-temp"}, counted.folder().path(),
             counted.Environment());
  EXPECT_EQ(next.Finish().output, "cleared\n");
  EXPECT_FALSE(fs::exists(counted.folder() / "temp"));
}

}  // namespace
