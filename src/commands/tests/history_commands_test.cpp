// The usage history's commands through the dispatcher: what get_usage
// records, the history and summary answers, the CSV export, deleting it,
// and a removed profile taking its history with it.
#include "commands/history_commands.h"

#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "command_test.h"
#include "fake_server.h"
#include "full_disk.h"
#include "meterlo/endpoints_testing.h"

namespace meterlo::commands {
namespace {

using meterlo::testing::api_key_credential;
using meterlo::testing::CommandTest;
using meterlo::testing::FakeServer;
using tessun::ProviderKind;

constexpr const char* kZaiQuotaPath = "/api/monitor/usage/quota/limit";

std::int64_t millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A Z.ai answer of `percent` whose five-hour window resets at `reset_ms`.
std::string zai_quota(int percent, std::int64_t reset_ms) {
  return R"({"code":200,"success":true,"data":{"limits":[{"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":)" +
         std::to_string(percent) + R"(,"nextResetTime":)" + std::to_string(reset_ms) + "}]}}";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class HistoryCommandsTest : public CommandTest {
 protected:
  HistoryCommandsTest() {
    meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::z_ai_api, server_.base_url());
    state_.history = history::HistoryStore::open(home_.path() / "history.sqlite3");
    profiles({{"z-1", ProviderKind::z_ai}, {"z-2", ProviderKind::z_ai}});
    for (const char* id : {"z-1", "z-2"}) store(id, api_key_credential(ProviderKind::z_ai, "kid.key"));
  }

  void answer(const std::string& profile, int percent, std::int64_t reset_ms) {
    server_.reply("GET", kZaiQuotaPath, 200, zai_quota(percent, reset_ms));
    ok("get_usage", Json{{"providerProfileId", profile}}.dump());
  }
  // The profiles whose last answer the history keeps for the next start.
  std::vector<std::string> kept_last_answers() {
    std::vector<std::string> ids;
    for (const auto& [id, recorded] : state_.history->last_answers()) ids.push_back(id);
    return ids;
  }
  Json history_of(const std::string& profile) {
    return Json::parse(ok("get_usage_history",
                          Json{{"providerProfileId", profile}, {"window", "five_hour"}, {"from", 0},
                               {"to", millis() + 1000}}
                              .dump()));
  }

  FakeServer server_;
};

TEST_F(HistoryCommandsTest, EveryAnswerIsRecordedAndAnsweredBack) {
  EXPECT_EQ(history_of("z-1"), Json::parse(R"({"points":[],"resets":[]})"));
  EXPECT_EQ(ok("get_limit_summary", R"({"providerProfileId":"z-1","days":30})"), R"({"windows":[]})");

  const std::int64_t reset = millis() + 3 * 3600 * 1000;
  const std::int64_t before = millis();
  answer("z-1", 10, reset);
  answer("z-1", 10, reset);  // unchanged: no second point
  answer("z-1", 100, reset);
  // A failed request records nothing.
  server_.reply("GET", kZaiQuotaPath, 500, "{}");
  error("get_usage", R"({"providerProfileId":"z-1"})");

  // The line steps: an unchanged answer only tells how long a value held.
  const Json points = history_of("z-1")["points"];
  std::vector<double> steps;
  for (const Json& point : points) {
    if (steps.empty() || steps.back() != point["percent"].get<double>()) steps.push_back(point["percent"]);
    EXPECT_GE(point["time"].get<std::int64_t>(), before) << points;
  }
  EXPECT_EQ(steps, (std::vector<double>{10, 100})) << points;
  EXPECT_EQ(history_of("z-2")["points"].size(), 0u) << "another profile's";

  const Json summary = Json::parse(ok("get_limit_summary", R"({"providerProfileId":"z-1","days":30})"));
  EXPECT_EQ(summary, Json::parse(R"({"windows":[{"window":"five_hour","periods":1,"ranOut":1,"medianPeak":100}]})"));

  // Arguments that cannot name a range.
  EXPECT_EQ(error("get_usage_history", R"({"providerProfileId":"z-1","window":"five_hour","from":5,"to":4})"),
            "The history's range ends before it starts.");
  EXPECT_NE(error("get_usage_history", R"({"providerProfileId":"z-1","window":"five_hour","from":"a","to":4})")
                .find("invalid args `from`"),
            std::string::npos);
  EXPECT_NE(error("get_limit_summary", R"({"providerProfileId":"z-1","days":0})").find("invalid args `days`"),
            std::string::npos);
}

// Without a profile the export holds every profile's rows (the whole
// history); a card's history view names its profile and gets its rows
// alone. Either way the answer names the file it wrote.
TEST_F(HistoryCommandsTest, TheExportWritesTheAskedRowsAsCsvIntoTheChosenFolder) {
  const std::int64_t reset = millis() + 3 * 3600 * 1000;
  answer("z-1", 10, reset);
  answer("z-2", 55, reset);
  answer("z-1", 40, reset);

  struct Case {
    const char* name;
    std::optional<std::string> profile;
    std::vector<std::string> line_starts;  // after the header
  };
  const Case cases[] = {
      {"all", std::nullopt, {"z-1,five_hour,20", "z-1,five_hour,", "z-2,five_hour,"}},
      {"z-1", "z-1", {"z-1,five_hour,20", "z-1,five_hour,"}},
      {"z-2", "z-2", {"z-2,five_hour,"}},
      {"unknown", "z-9", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = home_.path() / "exports" / c.name;
    std::filesystem::create_directories(folder);
    Json args{{"directory", folder.string()}};
    if (c.profile) args["providerProfileId"] = *c.profile;
    const Json answered = Json::parse(ok("export_usage_history", args.dump()));
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(answered, (Json{{"rows", c.line_starts.size()}, {"path", files[0].string()}}));
    EXPECT_TRUE(files[0].filename().string().starts_with("meterlo-usage-history-")) << files[0];
    EXPECT_EQ(files[0].extension(), ".csv");
    const std::string csv = read_file(files[0]);
    std::vector<std::string> lines;
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), c.line_starts.size() + 1) << csv;
    EXPECT_EQ(lines[0], "profile,window,time,percent,resets_at\r");
    for (std::size_t i = 0; i < c.line_starts.size(); ++i) {
      EXPECT_TRUE(lines[i + 1].starts_with(c.line_starts[i])) << lines[i + 1];
    }
    if (!c.line_starts.empty()) {
      EXPECT_NE(lines[1].find(c.profile == "z-2" ? ",55," : ",10,"), std::string::npos) << lines[1];
    }
  }

  const auto folder = home_.path() / "exports";
  EXPECT_EQ(error("export_usage_history", Json{{"directory", (folder / "missing").string()}}.dump()),
            "Failed to export usage history.");
  EXPECT_EQ(error("export_usage_history", R"({"directory":"  "})"), "Export directory cannot be empty.");
  EXPECT_NE(error("export_usage_history", Json{{"directory", folder.string()}, {"providerProfileId", ""}}.dump())
                .find("invalid args `providerProfileId`"),
            std::string::npos);
  EXPECT_NE(error("export_usage_history", Json{{"directory", folder.string()}, {"providerProfileId", 5}}.dump())
                .find("invalid args `providerProfileId`"),
            std::string::npos);
}

TEST_F(HistoryCommandsTest, ACsvFieldIsQuotedOnlyWhereItMustBe) {
  const std::vector<history::ExportRow> rows{
      {"p-1", "five_hour", 1765000000000, 12.5, 1765018000000},
      {"p-1", "spark, \"weekly\"", 1765000000123, 100, std::nullopt},
  };
  EXPECT_EQ(usage_history_csv(rows),
            "profile,window,time,percent,resets_at\r\n"
            "p-1,five_hour,2025-12-06T05:46:40Z,12.5,2025-12-06T10:46:40Z\r\n"
            "p-1,\"spark, \"\"weekly\"\"\",2025-12-06T05:46:40.123Z,100,\r\n");
}

TEST_F(HistoryCommandsTest, DeletingEmptiesItAndARemovedProfileTakesItsOwn) {
  const std::int64_t reset = millis() + 3 * 3600 * 1000;
  answer("z-1", 10, reset);
  answer("z-2", 20, reset);

  // The settings save that removes z-2 removes its history, not z-1's.
  Json settings = Json::parse(ok("load_settings"));
  Json kept = Json::array();
  for (const Json& profile : settings["providerProfiles"]) {
    if (profile["id"] != "z-2") kept.push_back(profile);
  }
  ASSERT_EQ(kept.size(), 1u) << settings;
  settings["providerProfiles"] = kept;
  ok("save_settings", Json{{"settings", settings}}.dump());
  EXPECT_EQ(history_of("z-1")["points"].size(), 1u);
  EXPECT_EQ(history_of("z-2")["points"].size(), 0u);

  EXPECT_EQ(ok("delete_usage_history"), "null");
  EXPECT_EQ(history_of("z-1")["points"].size(), 0u);
  EXPECT_EQ(Json::parse(ok("export_usage_history", Json{{"directory", home_.path().string()}}.dump()))["rows"], 0);
}

// Runs `sql` on the history file as another program (or a newer version)
// would.
void run_sql(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message != nullptr ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

TEST_F(HistoryCommandsTest, DeletingAHistoryThatCannotBeWrittenAnswersWhyAndKeepsIt) {
  history::testing::install_full_disk_vfs();
  const auto file = home_.path() / "history.sqlite3";
  struct Case {
    const char* name;
    const char* sql;  // run on the file before the store opens again
    bool full_disk;
    const char* answer;  // the error, or nullptr: deleted
  };
  const std::vector<Case> cases = {
      {"a newer version's history", "UPDATE schema_version SET version = 99", false,
       "The usage history comes from a newer version of Meterlo and is left as it is."},
      {"a full disk", nullptr, true, "The disk is full."},
      // Moved aside when it opens: a new, empty history is what is deleted.
      {"another program's tables", "DROP TABLE points; CREATE TABLE points(anything TEXT)", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_.history.reset();
    for (const auto& entry : std::filesystem::directory_iterator(home_.path())) {
      if (entry.path().filename().string().rfind("history.sqlite3", 0) == 0) std::filesystem::remove(entry.path());
    }
    state_.history = history::HistoryStore::open(file);
    answer("z-1", 10, millis() + 3 * 3600 * 1000);
    if (c.sql != nullptr) {
      state_.history.reset();
      run_sql(file, c.sql);
      state_.history = history::HistoryStore::open(file);
    }
    std::optional<history::testing::FullDisk> full;
    if (c.full_disk) full.emplace();
    if (c.answer == nullptr) {
      EXPECT_EQ(ok("delete_usage_history"), "null");
      continue;
    }
    EXPECT_EQ(error("delete_usage_history"), c.answer);
    full.reset();
    EXPECT_EQ(history_of("z-1")["points"].size(), 1u) << "deleted after all";
  }
}

// "meterlo-usage-history-20261216-205700.csv" for `time`.
std::string export_name(std::time_t time) {
  std::tm tm{};
  gmtime_r(&time, &tm);
  char name[64];
  std::strftime(name, sizeof name, "meterlo-usage-history-%Y%m%d-%H%M%S.csv", &tm);
  return name;
}

TEST_F(HistoryCommandsTest, AnExportNeverReplacesAFileOfTheSameName) {
  answer("z-1", 10, millis() + 3 * 3600 * 1000);
  const auto folder = home_.path() / "exports";
  std::filesystem::create_directories(folder);
  // An earlier export under the name of every second the exports may run
  // in, as two exports within one second would leave.
  const std::time_t now = std::time(nullptr);
  std::set<std::string> earlier;
  for (std::time_t t = now - 1; t <= now + 30; ++t) {
    std::ofstream(folder / export_name(t)) << "an earlier export";
    earlier.insert(export_name(t));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Json::parse(ok("export_usage_history", Json{{"directory", folder.string()}}.dump()))["rows"], 1);
  }

  std::set<std::string> exported;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (earlier.count(name) != 0) {
      EXPECT_EQ(read_file(entry.path()), "an earlier export") << name;
    } else {
      exported.insert(name);
      EXPECT_TRUE(read_file(entry.path()).starts_with("profile,window,time,percent,resets_at\r\n")) << name;
    }
  }
  ASSERT_EQ(exported.size(), 3u);
  for (const auto& name : exported) {
    // "…-205700-2.csv", "…-205700-3.csv"
    EXPECT_TRUE(earlier.count(name.substr(0, name.rfind('-')) + ".csv") != 0) << name;
  }
}

// The last answer kept for the next start is the signed-in account's: a
// sign-out, or a sign-in with another key, removes it (so a restart shows
// nothing of the old account) and the profile's rows stay; another
// profile's is left alone.
TEST_F(HistoryCommandsTest, ASignOutOrANewSignInRemovesTheKeptLastAnswer) {
  const std::int64_t reset = millis() + 3 * 3600 * 1000;
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"sign-out", [&] { ok("remove_auth", R"({"providerProfileId":"z-1"})"); }},
      {"another key", [&] { ok("set_z_ai_api_key", R"({"providerProfileId":"z-1","apiKey":"kid2.other-key"})"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store("z-1", api_key_credential(ProviderKind::z_ai, "kid.key"));
    answer("z-1", 30, reset);
    answer("z-2", 20, reset);
    ASSERT_EQ(kept_last_answers(), (std::vector<std::string>{"z-1", "z-2"}));
    const std::size_t points = history_of("z-1")["points"].size();
    c.change();
    EXPECT_EQ(kept_last_answers(), std::vector<std::string>{"z-2"});
    EXPECT_EQ(ok("get_last_usage", R"({"providerProfileId":"z-1"})"), "null");
    EXPECT_EQ(history_of("z-1")["points"].size(), points) << "the rows stay";
  }
}

// An answer that a sign-in overtook is the old account's: the history
// records it neither among the profile's rows nor as its last answer.
TEST_F(HistoryCommandsTest, AnAnswerOvertakenByASignInIsNotRecorded) {
  const std::int64_t reset = millis() + 3 * 3600 * 1000;
  answer("z-1", 10, reset);
  server_.on("GET", kZaiQuotaPath, [&](const httplib::Request&, httplib::Response& response) {
    state_.forget_usage("z-1");  // what a sign-in does while the request is out
    response.set_content(zai_quota(90, reset), "application/json");
  });
  EXPECT_NE(ok("get_usage", R"({"providerProfileId":"z-1"})").find("90"), std::string::npos)
      << "the caller still gets its answer";
  const Json points = history_of("z-1")["points"];
  std::vector<double> steps;
  for (const Json& point : points) {
    if (steps.empty() || steps.back() != point["percent"].get<double>()) steps.push_back(point["percent"]);
  }
  EXPECT_EQ(steps, std::vector<double>{10});
  EXPECT_TRUE(kept_last_answers().empty());
  EXPECT_EQ(ok("get_last_usage", R"({"providerProfileId":"z-1"})"), "null");
}

}  // namespace
}  // namespace meterlo::commands
