// The cookie jar of orva pages: what an assignment stores, what a page reads, expiry, and what
// survives a restart.
#include "protocol/cookie_jar.h"

#include <gtest/gtest.h>

namespace Orv::Protocol {
namespace {

// Set and Get take the time as an argument, so expiry is judged against this fixed value, not the
// clock.
constexpr int64_t kNow = 1'800'000'000;  // 2027-01-15
// Its path is /dir/page.html once query and fragment are dropped, so the default cookie path is
// /dir.
constexpr char kPage[] = "orva://app/dir/page.html?x=1#top";

TEST(CookieJarTest, ReadsBackWhatThePageStoredInCreationOrder) {
  CookieJar jar;
  EXPECT_TRUE(jar.Set(kPage, "a=1", kNow));
  // Blanks around name and value are trimmed but kept inside the value, and Get joins pairs with
  // '; '.
  EXPECT_TRUE(jar.Set(kPage, " b = two words ; path=/dir", kNow));
  EXPECT_TRUE(jar.Set(kPage, "a=3", kNow));  // replaced, keeps its place
  EXPECT_EQ(jar.Get(kPage, kNow), "a=3; b=two words");
}

TEST(CookieJarTest, LongerPathsComeFirstAndPathsMustCoverThePage) {
  CookieJar jar;
  ASSERT_TRUE(jar.Set(kPage, "root=r; path=/", kNow));
  ASSERT_TRUE(jar.Set(kPage, "deep=d; path=/dir/page.html", kNow));
  // /direction begins with the letters of /dir but does not cover /dir/page.html, so it is left
  // out there; for /direction/x it comes before the shorter /.
  ASSERT_TRUE(jar.Set(kPage, "other=o; path=/direction", kNow));
  EXPECT_EQ(jar.Get(kPage, kNow), "deep=d; root=r");
  EXPECT_EQ(jar.Get("orva://app/", kNow), "root=r");
  EXPECT_EQ(jar.Get("orva://app/direction/x", kNow), "other=o; root=r");
}

TEST(CookieJarTest, DefaultPathIsThePagesFolder) {
  CookieJar jar;
  ASSERT_TRUE(jar.Set(kPage, "a=1", kNow));
  EXPECT_EQ(jar.Get("orva://app/dir/other.html", kNow), "a=1");
  EXPECT_EQ(jar.Get("orva://app/index.html", kNow), "");
}

TEST(CookieJarTest, HostsAreSeparateAndCaseDoesNotMatter) {
  CookieJar jar;
  ASSERT_TRUE(jar.Set("orva://App/x.html", "a=1", kNow));
  EXPECT_EQ(jar.Get("orva://app/y.html", kNow), "a=1");
  EXPECT_EQ(jar.Get("orva://other/y.html", kNow), "");
  // A page address with no '//' host part matches no cookie.
  EXPECT_EQ(jar.Get("orva:relative.html", kNow), "");
}

TEST(CookieJarTest, ExpiryByMaxAgeOrDateAndDeletion) {
  CookieJar jar;
  ASSERT_TRUE(jar.Set(kPage, "short=1; max-age=10", kNow));
  ASSERT_TRUE(jar.Set(kPage, "dated=2; expires=Fri, 15 Jan 2027 09:00:00 GMT", kNow));
  EXPECT_EQ(jar.Get(kPage, kNow), "short=1; dated=2");
  // At kNow + 10 the ten-second cookie is gone: with max-age n, a cookie expires once the time
  // reaches creation plus n.
  EXPECT_EQ(jar.Get(kPage, kNow + 10), "dated=2");
  // Max-Age wins over Expires; zero or less deletes at once.
  ASSERT_TRUE(jar.Set(kPage, "dated=; max-age=0; expires=Fri, 01 Jan 2100 00:00:00 GMT", kNow));
  EXPECT_EQ(jar.Get(kPage, kNow), "short=1");
  ASSERT_TRUE(jar.Set(kPage, "short=; expires=Thu, 01 Jan 1970 00:00:00 GMT", kNow));
  EXPECT_EQ(jar.Get(kPage, kNow), "");
  // Deleted cookies leave the stored list rather than staying in it.
  EXPECT_TRUE(jar.cookies().empty());
}

TEST(CookieJarTest, RefusedAssignmentsChangeNothing) {
  CookieJar jar;
  ASSERT_TRUE(jar.Set(kPage, "a=1", kNow));
  // Blank text, HttpOnly and a domain other than the page's host are each refused, as are the
  // non-orva pages below.
  for (const char* text : {"", "   ", "a=2; HttpOnly", "a=3; domain=elsewhere"}) {
    EXPECT_FALSE(jar.Set(kPage, text, kNow)) << text;
  }
  EXPECT_FALSE(jar.Set("http://app/dir/page.html", "a=4", kNow));
  EXPECT_FALSE(jar.Set("file:///dir/page.html", "a=5", kNow));
  EXPECT_EQ(jar.Get(kPage, kNow), "a=1");
  // A leading dot and a different case in the domain still name the page's host.
  EXPECT_TRUE(jar.Set(kPage, "a=6; domain=.APP", kNow));
  EXPECT_EQ(jar.Get(kPage, kNow), "a=6");
}

TEST(CookieJarTest, RestartKeepsExpiringCookiesAndSessionCookiesOnlyWhenAsked) {
  CookieJar jar;
  ASSERT_TRUE(jar.Set(kPage, "session=s", kNow));
  ASSERT_TRUE(jar.Set(kPage, "kept=k; max-age=100", kNow));
  ASSERT_TRUE(jar.Set(kPage, "soon=x; max-age=5", kNow));

  // Serialised at kNow without session cookies and read back at kNow + 10: soon (max-age 5) has
  // expired on reading, and session was never written.
  const CookieJar plain = CookieJar::Parse(jar.Serialize(kNow, false), kNow + 10, true);
  EXPECT_EQ(plain.Get(kPage, kNow + 10), "kept=k");

  const CookieJar withSession = CookieJar::Parse(jar.Serialize(kNow, true), kNow + 10, true);
  EXPECT_EQ(withSession.Get(kPage, kNow + 10), "session=s; kept=k");
  // Session cookies kept on disk are dropped once the setting no longer keeps them.
  EXPECT_EQ(CookieJar::Parse(jar.Serialize(kNow, true), kNow, false).Get(kPage, kNow),
            "kept=k; soon=x");
}

TEST(CookieJarTest, OldestGoPastTheLimitPerHostAndInAll) {
  CookieJar jar;
  for (size_t i = 0; i < kMaxCookiesPerHost + 2; ++i) {
    ASSERT_TRUE(jar.Set("orva://busy/", "c" + std::to_string(i) + "=v", kNow));
  }
  EXPECT_EQ(jar.cookies().size(), kMaxCookiesPerHost);
  const std::string busy = jar.Get("orva://busy/", kNow);
  // The first two cookies of busy were pushed out, so c2 is now the first one Get returns.
  EXPECT_EQ(busy.find("c0=v;"), std::string::npos);
  EXPECT_EQ(busy.find("c1=v;"), std::string::npos);
  EXPECT_EQ(busy.rfind("c2=v;", 0), 0u);
  EXPECT_NE(busy.find("c" + std::to_string(kMaxCookiesPerHost + 1) + "=v"), std::string::npos);

  // Other hosts, with 100 consecutive cookies to each host name, fill the jar up to kMaxCookies.
  // The late cookie then pushes out the oldest in the whole jar, c2.
  for (size_t i = 0; jar.cookies().size() < kMaxCookies; ++i) {
    ASSERT_TRUE(jar.Set("orva://host" + std::to_string(i / 100) + "/",
                        "k" + std::to_string(i) + "=v", kNow));
  }
  ASSERT_TRUE(jar.Set("orva://late/", "last=v", kNow));
  EXPECT_EQ(jar.cookies().size(), kMaxCookies);
  EXPECT_EQ(jar.Get("orva://late/", kNow), "last=v");
  EXPECT_EQ(jar.Get("orva://busy/", kNow).rfind("c3=v;", 0), 0u) << "the oldest of all went";
}

TEST(CookieJarTest, ExpiredCookiesAreDroppedNotKept) {
  CookieJar jar;
  ASSERT_TRUE(jar.Set(kPage, "short=s; max-age=10", kNow));
  ASSERT_TRUE(jar.Set(kPage, "long=l; max-age=1000", kNow));
  ASSERT_EQ(jar.cookies().size(), 2u);
  // Setting at kNow + 100 also drops short, which ended at kNow + 10, so the count stays at 2.
  ASSERT_TRUE(jar.Set(kPage, "later=x", kNow + 100));
  ASSERT_EQ(jar.cookies().size(), 2u);
  EXPECT_EQ(jar.Get(kPage, kNow + 100), "long=l; later=x");
}

TEST(CookieJarTest, UnreadableTextGivesAnEmptyJar) {
  // Empty text, non-JSON, an object instead of a list, and a list with no well-formed entry.
  for (const char* text : {"", "not json", "{}", "[1, \"x\", {\"host\": 5}]"}) {
    EXPECT_TRUE(CookieJar::Parse(text, kNow, true).cookies().empty()) << text;
  }
}

TEST(CookieDateTest, ReadsTheCommonForms) {
  // Space-separated, dashed and two-digit-year forms all give the same seconds, with 26 read as
  // 2026. A day of 32 or a missing time is refused.
  EXPECT_EQ(ParseCookieDate("Wed, 21 Oct 2026 07:28:00 GMT"), 1792567680);
  EXPECT_EQ(ParseCookieDate("Wed, 21-Oct-2026 07:28:00 GMT"), 1792567680);
  EXPECT_EQ(ParseCookieDate("Wednesday, 21-Oct-26 07:28:00 GMT"), 1792567680);
  EXPECT_FALSE(ParseCookieDate("tomorrow"));
  EXPECT_FALSE(ParseCookieDate("Wed, 32 Oct 2026 07:28:00 GMT"));
  EXPECT_FALSE(ParseCookieDate("Wed, 21 Oct 2026"));
}

TEST(CookiePageTest, LocatesHostAndPath) {
  // Scheme and host match without case and the host is lowercased. Query and fragment are left out
  // of the path, a bare host gets /, and other schemes give nothing.
  const auto page = LocateOrvaPage("ORVA://Host/a/b.html?q#f");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->host, "host");
  EXPECT_EQ(page->path, "/a/b.html");
  EXPECT_EQ(LocateOrvaPage("orva://copyright")->path, "/");
  EXPECT_FALSE(LocateOrvaPage("https://host/"));
}

}  // namespace
}  // namespace Orv::Protocol
