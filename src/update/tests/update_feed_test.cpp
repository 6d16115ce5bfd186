/*
 * Tests read_update_feed and is_rfc3339_date_time. They cover which download a feed yields for
 * linux-x86_64, which faults make it fail and what words the error then holds, what it keeps of
 * version, notes, date and signature, and which date-time texts pass.
 */
#include "update/update_feed.h"

#include <gtest/gtest.h>

namespace meterlo::update {
namespace {

TEST(UpdateFeedTest, ReadsTheDownloadWithTheLauncherOfThisPlatformThenThePlatformsThenTheTopLevel) {
  struct Case {
    const char* name;
    const char* feed;
    const char* url;         // expected; null: an error
    const char* error_part;  // part of the error text
  };
  // The order tested is this platform's "-launcher" entry, then the platform's own entry, then the
  // top level. Once an entry is chosen, its faults fail the feed rather than falling back, as the
  // launcher entry without a signature shows; its error names that entry's path.
  const Case cases[] = {
      {"top level", R"({"version":"0.5.5","url":"https://h/top","signature":"c2ln"})", "https://h/top", nullptr},
      {"platform entry beats the top level",
       R"({"version":"0.5.5","url":"https://h/top","signature":"top",
           "platforms":{"linux-x86_64":{"url":"https://h/linux","signature":"lin"},
                        "windows-x86_64":{"url":"https://h/win","signature":"win"}}})",
       "https://h/linux", nullptr},
      {"other platforms only: top level",
       R"({"version":"0.5.5","url":"https://h/top","signature":"top",
           "platforms":{"windows-x86_64":{"url":"https://h/win","signature":"win"}}})",
       "https://h/top", nullptr},
      // A release's archive with the launcher has an entry of its own,
      // which releases before the launcher never read.
      {"launcher entry beats the platform entry",
       R"({"version":"0.6.0","url":"https://h/top","signature":"top",
           "platforms":{"linux-x86_64":{"url":"https://h/two","signature":"two"},
                        "linux-x86_64-launcher":{"url":"https://h/three","signature":"three"}}})",
       "https://h/three", nullptr},
      {"launcher entry alone beats the top level",
       R"({"version":"0.6.0","url":"https://h/top","signature":"top",
           "platforms":{"linux-x86_64-launcher":{"url":"https://h/three","signature":"three"}}})",
       "https://h/three", nullptr},
      {"another platform's launcher entry: this platform's entry",
       R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"https://h/two","signature":"two"},
                        "linux-aarch64-launcher":{"url":"https://h/arm","signature":"arm"}}})",
       "https://h/two", nullptr},
      {"launcher entry without signature",
       R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"https://h/two","signature":"two"},
                        "linux-x86_64-launcher":{"url":"https://h/three"}}})",
       nullptr, "`signature` at `platforms.linux-x86_64-launcher`"},
      {"platform entry without signature",
       R"({"version":"0.5.5","url":"https://h/top","signature":"top",
           "platforms":{"linux-x86_64":{"url":"https://h/linux"}}})",
       nullptr, "signature"},
      {"missing signature", R"({"version":"0.5.5","url":"https://h/top"})", nullptr, "signature"},
      {"missing url", R"({"version":"0.5.5","signature":"s"})", nullptr, "url"},
      {"missing version", R"({"url":"u","signature":"s"})", nullptr, "version"},
      {"version not semantic", R"({"version":"v0.5.5","url":"u","signature":"s"})", nullptr, "semantic version"},
      {"bad pub_date", R"({"version":"0.5.5","pub_date":"2025-13-01T00:00:00Z","url":"u","signature":"s"})", nullptr,
       "pub_date"},
      {"pub_date without zone", R"({"version":"0.5.5","pub_date":"2025-06-01T00:00:00","url":"u","signature":"s"})",
       nullptr, "pub_date"},
      {"null notes and pub_date",
       R"({"version":"0.5.5","notes":null,"pub_date":null,"url":"https://h/top","signature":"s"})", "https://h/top",
       nullptr},
      {"duplicate member", R"({"version":"0.5.5","version":"0.5.6","url":"u","signature":"s"})", nullptr, "duplicate"},
      {"trailing bytes", R"({"version":"0.5.5","url":"u","signature":"s"} x)", nullptr, ""},
      {"not an object", R"(["0.5.5"])", nullptr, ""},
  };
  // Every case is read as linux-x86_64, so the entries for windows-x86_64 and linux-aarch64 are
  // never chosen.
  for (const Case& c : cases) {
    const auto feed = read_update_feed(c.feed, "linux-x86_64");
    if (c.url != nullptr) {
      // ASSERT stops the whole test at the first case that fails to read, printing its name and
      // the error.
      ASSERT_TRUE(feed) << c.name << ": " << feed.error();
      EXPECT_EQ(feed->url, c.url) << c.name;
    } else {
      ASSERT_FALSE(feed) << c.name;
      // An empty error_part is found at position 0 of any text, so those cases check only that
      // reading fails.
      EXPECT_NE(feed.error().find(c.error_part), std::string::npos) << c.name << ": " << feed.error();
    }
  }
}

// Every optional member is set at once, with a date carrying a fraction and a +09:00 offset, and
// each is kept as written.
TEST(UpdateFeedTest, KeepsVersionNotesAndDate) {
  const auto feed = read_update_feed(
      R"({"version":"0.5.5-rc.1+b7","notes":"Fixes","pub_date":"2025-06-01T12:00:00.5+09:00","url":"u","signature":"s"})",
      "linux-x86_64");
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(feed->version_text, "0.5.5-rc.1+b7");
  // Build metadata stays in version_text, while pre_release holds the dot-separated parts before
  // it: "rc.1" gives {"rc", "1"}.
  EXPECT_EQ(feed->version.pre_release, std::vector<std::string>({"rc", "1"}));
  EXPECT_EQ(feed->notes, "Fixes");
  EXPECT_EQ(feed->pub_date, "2025-06-01T12:00:00.5+09:00");
  EXPECT_EQ(feed->signature, "s");
}

TEST(UpdateFeedTest, Rfc3339DateTimes) {
  // Accepted here: a lower-case t and z, a leap second (:60), 29 February of 2024, and a fraction
  // with a -05:30 offset.
  for (const char* good : {"2025-06-01T12:00:00Z", "2025-06-01t12:00:00z", "2024-02-29T23:59:60Z",
                           "2025-06-01T12:00:00.123456-05:30", "2025-06-01T12:00:00+00:00"}) {
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  }
  // Refused here: 29 February 2025, which is no leap year; 31 June; hour 24 and minute 60; a dot
  // without digits; an offset without its colon or of 24 hours; text after the zone; and a
  // one-digit month.
  for (const char* bad :
       {"", "2025-06-01", "2025-06-01 12:00:00Z", "2025-02-29T00:00:00Z", "2025-06-31T00:00:00Z",
        "2025-06-01T24:00:00Z", "2025-06-01T12:60:00Z", "2025-06-01T12:00:00.Z", "2025-06-01T12:00:00+0900",
        "2025-06-01T12:00:00+24:00", "2025-06-01T12:00:00Zx", "2025-6-01T12:00:00Z"}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

}  // namespace
}  // namespace meterlo::update
