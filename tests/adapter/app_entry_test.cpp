// Which addresses another origin's page may enter: the package route's store pages only.
#include <gtest/gtest.h>

#include "adapter/app_entry.h"

namespace {

using Orv::Adapter::IsPackagePageUri;

// One address, and whether IsPackagePageUri must accept it.
struct EntryCase {
  const char* uri;
  bool entered;
};

class AppEntryTest : public testing::TestWithParam<EntryCase> {};

TEST_P(AppEntryTest, OnlyStorePagesOfThePackageRoute) {
  // The address is streamed into the failure message so the failing case is named.
  EXPECT_EQ(IsPackagePageUri(GetParam().uri), GetParam().entered) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AppEntryTest,
    testing::Values(EntryCase{"orva://package/app.wpk/index.html?next=a&b=1#top", true},
                    EntryCase{"ORVA://package/app.wpk/index.html", true},
                    EntryCase{"orva://package/index.html", true},
                    EntryCase{"orva://x//package/app.wpk/a.html", true},
                    // The package route's local files, encoded or not, with or without a store.
                    EntryCase{"orva://package/app.wpk/%3Cfile%3E/etc/passwd", false},
                    EntryCase{"orva://package/app.wpk/<file>/etc/passwd", false},
                    EntryCase{"orva://package/%3cfile%3e/home/a.html", false},
                    EntryCase{"orva://local?file=/home/a.html", false},
                    EntryCase{"orva://local/x?file=//package/a.wpk/b", false},
                    EntryCase{"orva://copyright", false}, EntryCase{"orva:", false},
                    EntryCase{"http://127.0.0.1/package/app.wpk/index.html", false},
                    EntryCase{"", false}));

}  // namespace
