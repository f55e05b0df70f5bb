// The private runtime folder of a user without a home folder and without XDG_RUNTIME_DIR: a
// folder under /tmp named by the uid, made 0700, and refused with the reason when somebody else
// made it first or it is open to others. Each case runs in a child as a user id of its own
// that has no account (so no home folder); as root, since only root can take another id.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/held_file.h"

namespace {

namespace fs = std::filesystem;

// An id no account has, different for each run so that runs side by side never meet.
uid_t StrangerId() { return 3900000 + static_cast<uid_t>(getpid() % 100000); }

std::string FallbackOf(uid_t uid) { return "/tmp/Marovane-runtime-" + std::to_string(uid); }

struct Found {
  std::string folder;
  std::string why;
};

// PrivateRuntimeFolder() as `uid`, in a child; its answer comes back through a pipe.
Found AskAs(uid_t uid) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {"", "no pipe"};
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    unsetenv("XDG_RUNTIME_DIR");
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    std::string why;
    const std::string folder = platform::PrivateRuntimeFolder("Marovane-runtime", &why);
    const std::string answer = folder + '\n' + why;
    if (write(pipeEnds[1], answer.data(), answer.size()) < 0) _exit(3);
    _exit(0);
  }
  close(pipeEnds[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"", "the child failed"};
  const size_t newline = answer.find('\n');
  return {answer.substr(0, newline), answer.substr(newline + 1)};
}

class PrivateRuntimeFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    TearDown();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(FallbackOf(uid_), ignored);
    fs::remove_all(FallbackOf(uid_) + "-target", ignored);
  }

  const uid_t uid_ = StrangerId();
};

TEST_F(PrivateRuntimeFolderTest, WithoutHomeAndRuntimeFolderItIsMadeUnderTmpForTheUserAlone) {
  const Found found = AskAs(uid_);
  ASSERT_EQ(found.folder, FallbackOf(uid_)) << found.why;
  struct stat info {};
  ASSERT_EQ(lstat(found.folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, uid_);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // A later start finds the same folder.
  EXPECT_EQ(AskAs(uid_).folder, found.folder);
}

struct PlantedCase {
  const char* name;
  std::function<void(const std::string& path, uid_t uid)> plant;
  const char* reason;
};

class PlantedFolderTest : public PrivateRuntimeFolderTest,
                          public testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedFolderTest, IsRefusedWithTheReason) {
  GetParam().plant(FallbackOf(uid_), uid_);
  const Found found = AskAs(uid_);
  EXPECT_EQ(found.folder, "");
  EXPECT_NE(found.why.find(FallbackOf(uid_) + ": " + GetParam().reason), std::string::npos)
      << found.why;
  EXPECT_NE(found.why.find("XDG_RUNTIME_DIR is not set"), std::string::npos) << found.why;
  EXPECT_NE(found.why.find("no home folder"), std::string::npos) << found.why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedFolderTest,
    testing::Values(PlantedCase{"OwnedBySomebodyElse",
                                [](const std::string& path, uid_t) { fs::create_directory(path); },
                                "owned by another user"},
                    PlantedCase{"OpenToOthers",
                                [](const std::string& path, uid_t uid) {
                                  fs::create_directory(path);
                                  chmod(path.c_str(), 0755);
                                  if (chown(path.c_str(), uid, uid) != 0) FAIL();
                                },
                                "open to other users"},
                    PlantedCase{"ALinkToAFolderOfTheUser",
                                [](const std::string& path, uid_t uid) {
                                  const std::string target = path + "-target";
                                  fs::create_directory(target);
                                  chmod(target.c_str(), 0700);
                                  if (chown(target.c_str(), uid, uid) != 0) FAIL();
                                  fs::create_directory_symlink(target, path);
                                },
                                "not a folder"},
                    PlantedCase{"AFile",
                                [](const std::string& path, uid_t) { std::ofstream(path) << "x"; },
                                "not a folder"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
