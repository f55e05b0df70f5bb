// Cookies of the application's own pages (orva): what a page stores in document.cookie reads
// back in the same run, and in the next run as far as it should: cookies with an expiry always,
// session cookies only when PersistSessionCookies is "0". Other hosts never see them.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "main_program_fixture.h"

namespace {

using e2e::MainProgramTest;
using e2e::Program;

class CookieTest : public MainProgramTest {
 protected:
  // A run of the program on an orva page of host "app" that reports what document.cookie held
  // when it loaded and after it stored its cookies; an iframe of host "other" reports what it
  // sees. Gives the page's report.
  std::string Run(const std::string& run, const std::string& persistSessionCookies) {
    folder_.Write("frame.html",
                  "<script>console.log('OTHER-" + run + " [' + document.cookie + ']')</script>");
    folder_.Write("cookie.html",
                  "<html><body><script>\n"
                  "const before = document.cookie;\n"
                  "document.cookie = 'session=s-" +
                      run +
                      "';\n"
                      "document.cookie = 'kept=k-" +
                      run +
                      "; max-age=3600';\n"
                      "document.cookie = 'gone=g; max-age=3600';\n"
                      "document.cookie = 'gone=; max-age=0';\n"
                      "document.cookie = 'secret=x; HttpOnly';\n"
                      "console.log('PAGE-" +
                      run +
                      " before=[' + before + '] after=[' +\n"
                      "            document.cookie + ']');\n"
                      "</script><iframe src='orva://other/frame.html?file=" +
                      folder_.File("frame.html") + "'></iframe></body></html>");
    folder_.WriteSettings(
        {{"HomeUrl", {{"URL", "orva://app/cookie.html?file=" + folder_.File("cookie.html")}}},
         {"ShellConfig",
          {{"WindowMaximize", "0"}, {"PersistSessionCookies", persistSessionCookies}}}});
    Program program(folder_, display_);
    const auto report = folder_.WaitForPageReport("PAGE-" + run + " ");
    other_ = folder_.WaitForPageReport("OTHER-" + run + " ").value_or("no report");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 1);
    return report.value_or("no report");
  }

  std::string other_;
};

TEST_F(CookieTest, CookiesReadBackAndOnlyExpiringOnesOutliveTheRun) {
  EXPECT_EQ(Run("1", "1"), "before=[] after=[session=s-1; kept=k-1]");
  EXPECT_EQ(other_, "[]");
  // The jar is the user's alone.
  struct stat info {};
  ASSERT_EQ(stat(folder_.File("temp/cache/orva-cookies.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(Run("2", "1"), "before=[kept=k-1] after=[kept=k-2; session=s-2]");
}

TEST_F(CookieTest, SessionCookiesOutliveTheRunWhenPersistSessionCookiesIsZero) {
  EXPECT_EQ(Run("1", "0"), "before=[] after=[session=s-1; kept=k-1]");
  EXPECT_EQ(Run("2", "0"), "before=[session=s-1; kept=k-1] after=[session=s-2; kept=k-2]");
  EXPECT_EQ(other_, "[]");
}

// A page that stores many cookies at once (written together, not one file per assignment) and
// the program ends as soon as it has taken them: the last one is there after a restart.
TEST_F(CookieTest, ManyAssignmentsAtOnceAllOutliveTheRun) {
  constexpr int kAssignments = 600;
  folder_.Write("many.html",
                "<html><body><script>\n"
                "for (let i = 0; i < " +
                    std::to_string(kAssignments) +
                    "; ++i) document.cookie = 'c' + i + '=v; max-age=3600';\n"
                    // A plugin's answer comes after the program has taken every assignment.
                    "cef.message.setMessageCallback('sync', function () {\n"
                    "  console.log('MANY done');\n"
                    "});\n"
                    "cef.message.sendMessage('sync', 'echo', 'echo', 'x');\n"
                    "</script></body></html>");
  folder_.WriteSettings(
      {{"HomeUrl", {{"URL", "orva://app/many.html?file=" + folder_.File("many.html")}}},
       {"ShellConfig", {{"WindowMaximize", "0"}}}});
  {
    Program program(folder_, display_);
    ASSERT_TRUE(folder_.WaitForPageReport("MANY "));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 1);
  }

  folder_.Write("read.html", "<script>console.log('READ [' + document.cookie + ']')</script>");
  folder_.WriteSettings(
      {{"HomeUrl", {{"URL", "orva://app/read.html?file=" + folder_.File("read.html")}}},
       {"ShellConfig", {{"WindowMaximize", "0"}}}});
  Program next(folder_, display_);
  const auto report = folder_.WaitForPageReport("READ ");
  ASSERT_TRUE(report);
  EXPECT_NE(report->find("c" + std::to_string(kAssignments - 1) + "=v]"), std::string::npos)
      << *report;
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(), 1);
}

}  // namespace
