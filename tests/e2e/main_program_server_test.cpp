// The main program with pages of an http server on the loopback: what the engine keeps of them
// is the user's alone, a start URL in the locale's encoding reaches the server, and session
// cookies outlive the run when PersistSessionCookies is "0".
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "harness.h"
#include "keys_dialogs/loopback_http_server.h"
#include "main_program_fixture.h"

namespace fs = std::filesystem;

namespace {

using e2e::Eventually;
using e2e::HttpAnswer;
using e2e::LoopbackHttpServer;
using e2e::MainProgramTest;
using e2e::Program;

HttpAnswer ReportingPage(const std::string& marker, const std::string& setCookie = "") {
  HttpAnswer answer = HttpAnswer::Page("<html><body><script>console.log('" + marker +
                                       " [' + document.cookie + ']')</script></body></html>");
  if (!setCookie.empty()) answer.headers.push_back("Set-Cookie: " + setCookie);
  return answer;
}

// Whether the account "nobody" can open `path` for reading (run in a child that becomes it).
bool OtherUserCanRead(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    _exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sets an environment variable for the programs the test starts, restored afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

class ServerPageTest : public MainProgramTest {
 protected:
  // One run of the program on `path` of the server, a configured server; gives the page's
  // report (the text after `marker`). With `stored`, the run ends once the engine's cookie
  // database holds that text.
  std::string Run(const std::string& path, const std::string& marker,
                  const std::string& persistSessionCookies = "1", const std::string& stored = "") {
    folder_.WriteSettings({{"HomeUrl", {{"URL", server_.Url(path)}}},
                           {"ShellConfig",
                            {{"WindowMaximize", "0"},
                             {"BaseUrl", server_.Url("")},
                             {"PersistSessionCookies", persistSessionCookies}}}});
    Program program(folder_, display_);
    const std::optional<std::string> report = folder_.WaitForPageReport(marker + " ");
    if (!stored.empty()) {
      EXPECT_TRUE(Eventually([&] {
        return folder_.Read("temp/cache/cookies.sqlite").find(stored) != std::string::npos;
      })) << "never stored: "
          << stored;
    }
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 1);
    return report.value_or("no report");
  }

  LoopbackHttpServer server_;
};

class EngineDataFolder : public ServerPageTest, public testing::WithParamInterface<bool> {};

TEST_P(EngineDataFolder, IsPrivateToTheUser) {
  // An installed program's folder: others may enter it.
  fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  if (GetParam()) {  // left by an earlier version, open to everybody
    fs::create_directories(folder_.File("temp/cache"));
    fs::permissions(folder_.File("temp"), fs::perms::all);
    fs::permissions(folder_.File("temp/cache"), fs::perms::all);
  }
  server_.Serve("/set.html", ReportingPage("SET", "sid=secret; Max-Age=3600; Path=/"));
  EXPECT_EQ(Run("/set.html", "SET"), "[sid=secret]");
  const std::string jar = folder_.File("temp/cache/cookies.sqlite");
  ASSERT_TRUE(fs::exists(jar));
  EXPECT_EQ(fs::status(folder_.File("temp/cache")).permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_FALSE(OtherUserCanRead(jar));
}

INSTANTIATE_TEST_SUITE_P(Folders, EngineDataFolder, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& folder) {
                           return folder.param ? "LeftOpen" : "New";
                         });

TEST_F(ServerPageTest, SessionCookiesOfServerPagesOutliveTheRunWhenAsked) {
  server_.Serve("/set.html", ReportingPage("SET", "sid=sidvalue; Path=/"));
  server_.Serve("/read.html", ReportingPage("READ"));
  EXPECT_EQ(Run("/set.html", "SET", "0", "sidvalue"), "[sid=sidvalue]");
  EXPECT_EQ(Run("/read.html", "READ", "0"), "[sid=sidvalue]");
}

TEST_F(ServerPageTest, SessionCookiesOfServerPagesEndWithTheRunByDefault) {
  server_.Serve("/set.html", ReportingPage("SET", "sid=abc; Path=/"));
  server_.Serve("/read.html", ReportingPage("READ"));
  EXPECT_EQ(Run("/set.html", "SET"), "[sid=abc]");
  EXPECT_EQ(Run("/read.html", "READ"), "[]");
}

TEST_F(ServerPageTest, StartUrlInTheLocalesEncodingReachesTheServer) {
  ScopedVariable locale("LC_ALL", "zh_CN.GBK");
  const std::string escaped = "/%E4%B8%AD%E6%96%87.html";  // "/中文.html"
  server_.Serve(escaped, ReportingPage("GBK"));
  // shell.ini as a GBK system writes it.
  EXPECT_EQ(Run("/\xD6\xD0\xCE\xC4.html", "GBK"), "[]");
  EXPECT_EQ(server_.RequestsFor(escaped), 1);
}

}  // namespace
