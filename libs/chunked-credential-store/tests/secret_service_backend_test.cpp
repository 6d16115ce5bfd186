// The libsecret back end against a running Secret Service. scripts/test
// provides one: a private D-Bus session with a throw-away gnome-keyring whose
// login keyring lives in a temporary folder, and it sets
// METERLO_TEST_SECRET_SERVICE=private. Without that variable the tests skip
// (so they never write into a developer's own keyring), except under CI where
// a missing keyring is a failure.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "haspel/cached_credential_backend.h"
#include "haspel/chunked_credential_store.h"
#include "secret_service_schema.h"

namespace haspel {
namespace {

struct GObjectDeleter {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct ItemListDeleter {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct HashTableDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectDeleter>;
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "no error";
  if (error != nullptr) g_error_free(error);
  return text;
}

ServicePtr connect() {
  GError* error = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
  if (!service) ADD_FAILURE() << "no Secret Service: " << error_text(error);
  return service;
}

std::map<std::string, std::string> to_map(GHashTable* table) {
  std::map<std::string, std::string> out;
  GHashTableIter it;
  gpointer key = nullptr;
  gpointer value = nullptr;
  g_hash_table_iter_init(&it, table);
  while (g_hash_table_iter_next(&it, &key, &value)) {
    out[static_cast<const char*>(key)] = static_cast<const char*>(value);
  }
  return out;
}

struct FoundItem {
  std::string path;
  std::string label;
  std::map<std::string, std::string> attributes;
};

// Every item of our schema with this target, in any collection, locked or not.
std::vector<FoundItem> items_with_target(const std::string& target) {
  auto service = connect();
  if (!service) return {};
  HashTablePtr query(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(query.get(), const_cast<char*>(kTargetAttribute), const_cast<char*>(target.c_str()));
  GError* error = nullptr;
  ItemListPtr items(
      secret_service_search_sync(service.get(), credential_schema(), query.get(), SECRET_SEARCH_ALL, nullptr, &error));
  if (error != nullptr) ADD_FAILURE() << error_text(error);
  std::vector<FoundItem> out;
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    HashTablePtr attributes(secret_item_get_attributes(item));
    gchar* label = secret_item_get_label(item);
    out.push_back({g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)), label, to_map(attributes.get())});
    g_free(label);
  }
  return out;
}

std::string default_collection_path() {
  auto service = connect();
  if (!service) return {};
  GError* error = nullptr;
  CollectionPtr collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                            SECRET_COLLECTION_NONE, nullptr, &error));
  if (!collection) {
    ADD_FAILURE() << "no default collection: " << error_text(error);
    return {};
  }
  return g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()));
}

// Stores an item of our schema directly, bypassing the back end.
void store_directly(const std::string& collection, const std::map<std::string, std::string>& attributes,
                    std::string_view secret, const char* content_type = "text/plain") {
  auto service = connect();
  if (!service) return;
  HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  for (const auto& [name, value] : attributes) {
    g_hash_table_insert(table.get(), const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
  }
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), content_type);
  GError* error = nullptr;
  const gboolean ok = secret_service_store_sync(service.get(), credential_schema(), table.get(), collection.c_str(),
                                                "direct", value, nullptr, &error);
  secret_value_unref(value);
  if (!ok) ADD_FAILURE() << "direct store failed: " << error_text(error);
}

// Passes when `result` holds no error, and shows the error's text otherwise.
template <class R>
::testing::AssertionResult succeeded(const R& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().to_string();
}

class SecretServiceBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* keyring = std::getenv("METERLO_TEST_SECRET_SERVICE");
    if (keyring == nullptr || std::string(keyring) != "private") {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "CI runs without the private test keyring";
      GTEST_SKIP() << "needs the private test keyring that scripts/test starts";
    }
    prefix_ = "haspel-test-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-";
  }

  // Only what this test wrote is removed: a search over the whole keyring
  // would race with the other test processes that ctest runs in parallel.
  void TearDown() override {
    for (const auto& t : targets_) (void)backend_->remove(t);
  }

  std::string target(const std::string& name) {
    targets_.push_back(prefix_ + name);
    return prefix_ + name;
  }

  std::shared_ptr<CredentialBackend> backend_ = secret_service_backend();
  std::string prefix_;
  std::vector<std::string> targets_;
};

TEST_F(SecretServiceBackendTest, WriteReadReplaceRemove) {
  const std::string t = target("a");
  auto missing = backend_->read(t);
  ASSERT_TRUE(missing) << missing.error().to_string();
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(succeeded(backend_->write(t, "a", "comment", "first \xc3\xa9")));
  auto read = backend_->read(t);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->value_or("<absent>"), "first \xc3\xa9");

  ASSERT_TRUE(succeeded(backend_->write(t, "a", "comment", "second")));
  read = backend_->read(t);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value_or("<absent>"), "second");
  EXPECT_EQ(items_with_target(t).size(), 1u);

  ASSERT_TRUE(succeeded(backend_->remove(t)));
  read = backend_->read(t);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(backend_->remove(t)) << "deleting what is not there succeeds";
}

TEST_F(SecretServiceBackendTest, ItemsLandInTheDefaultCollectionWithTheirAttributes) {
  const std::string t = target("entry-meta.Meterlo.auth");
  ASSERT_TRUE(succeeded(backend_->write_in_service("Meterlo.auth", t, "entry-meta", "comment", "{}")));
  const std::string collection = default_collection_path();
  ASSERT_FALSE(collection.empty());
  EXPECT_EQ(collection.find("/session"), std::string::npos) << collection;

  const auto items = items_with_target(t);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].path.rfind(collection + "/", 0), 0u) << items[0].path << " not in " << collection;
  EXPECT_EQ(items[0].label, t);
  const std::map<std::string, std::string> expected{{"xdg:schema", kCredentialSchemaName},
                                                    {kTargetAttribute, t},
                                                    {kUserAttribute, "entry-meta"},
                                                    {kServiceAttribute, "Meterlo.auth"}};
  EXPECT_EQ(items[0].attributes, expected);
}

TEST_F(SecretServiceBackendTest, LookupAndDeleteMatchTheTargetOnly) {
  const std::string t = target("shared");
  const std::string collection = default_collection_path();
  store_directly(collection, {{kTargetAttribute, t}, {kUserAttribute, "someone"}, {kServiceAttribute, "other"}},
                 "written elsewhere");
  auto read = backend_->read(t);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->value_or("<absent>"), "written elsewhere");

  // A write under the same target leaves exactly one item: ours.
  ASSERT_TRUE(succeeded(backend_->write_in_service("svc", t, "me", "", "mine")));
  auto items = items_with_target(t);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].attributes[kUserAttribute], "me");
  read = backend_->read(t);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value_or("<absent>"), "mine");

  store_directly(collection, {{kTargetAttribute, t}, {kUserAttribute, "third"}}, "x");
  ASSERT_EQ(items_with_target(t).size(), 2u);
  ASSERT_TRUE(succeeded(backend_->remove(t)));
  EXPECT_TRUE(items_with_target(t).empty());
}

TEST_F(SecretServiceBackendTest, StoredTextThatIsNotUtf8) {
  const std::string t = target("binary");
  store_directly(default_collection_path(), {{kTargetAttribute, t}}, "\xff\xfe\x00", "application/octet-stream");
  auto read = backend_->read(t);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "Data is not UTF-8 encoded");
}

TEST_F(SecretServiceBackendTest, LimitsAreCheckedBeforeTheKeyringIsTouched) {
  const std::string t = target("limits");
  auto long_user = backend_->write(t, std::string(514, 'u'), "", "x");
  ASSERT_FALSE(long_user);
  EXPECT_EQ(long_user.error().to_string(), "Attribute 'user' is longer than platform limit of 513 chars");
  auto long_text = backend_->write(t, "u", "", std::string(1281, 'x'));
  ASSERT_FALSE(long_text);
  EXPECT_EQ(long_text.error().to_string(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  auto empty_target = backend_->remove("");
  ASSERT_FALSE(empty_target);
  EXPECT_EQ(empty_target.error().to_string(), "Attribute target is invalid: cannot be empty");
  EXPECT_TRUE(items_with_target(t).empty());
}

TEST_F(SecretServiceBackendTest, MultiChunkValueThroughTheStore) {
  const std::string service = prefix_ + "svc";  // this test's own, so the listing sees only its entries
  auto store = ChunkedCredentialStore::create(backend_, service, 900, 64);
  ASSERT_TRUE(store);
  const std::string key = "auth-profile";
  auto listed = [&] {
    auto targets = backend_->targets_in_service(service);
    EXPECT_TRUE(targets) << targets.error().to_string();
    std::vector<std::string> sorted = targets ? *targets : std::vector<std::string>();
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  };
  // The chunk targets the meta entry names, and the meta entry's.
  auto named = [&](int chunks) {
    auto meta = backend_->read(key + "-meta." + service);
    EXPECT_TRUE(meta && meta->has_value());
    const auto generation = nlohmann::json::parse(meta->value_or("{}")).value("generation", std::uint64_t{0});
    std::vector<std::string> targets;
    for (int i = 0; i < chunks; ++i) {
      targets.push_back(ChunkedCredentialStore::chunk_entry(key, generation, i) + "." + service);
    }
    targets.push_back(key + "-meta." + service);
    std::sort(targets.begin(), targets.end());
    return targets;
  };
  std::string value;
  for (int i = 0; i < 3000; ++i) value.push_back(static_cast<char>(i * 131 % 256));  // 4000 Base64 characters
  ASSERT_TRUE(succeeded(store->set(key, value)));
  EXPECT_EQ(listed(), named(5));

  auto read = store->get(key);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->value_or("<absent>"), value);

  ASSERT_TRUE(succeeded(store->set_json_text(key, R"({"type":"api_key","key":"zk"})")));
  auto json = store->get_json(key);
  ASSERT_TRUE(json) << json.error().to_string();
  EXPECT_EQ(json->value_or(nullptr), nlohmann::json({{"type", "api_key"}, {"key", "zk"}}));
  EXPECT_EQ(listed(), named(1)) << "old chunks are gone";

  ASSERT_TRUE(succeeded(store->remove(key)));
  read = store->get(key);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(listed().empty());
}

// The running program and a script's meterlo-invoke on one keyring, each
// keeping what it read: a sign-out by the program after the script stored a
// longer credential leaves no entry behind.
TEST_F(SecretServiceBackendTest, ARemoveLeavesNothingOfALongerValueAnotherProgramStored) {
  const std::string service = prefix_ + "svc";  // this test's own, so the listing sees only its entries
  const std::string key = "auth-profile";
  std::vector<std::string> all_targets;
  for (int i = 0; i < 6; ++i) all_targets.push_back(key + "-chunk-" + std::to_string(i) + "." + service);
  all_targets.push_back(key + "-meta." + service);
  targets_.insert(targets_.end(), all_targets.begin(), all_targets.end());
  auto store_over = [&](std::shared_ptr<CredentialBackend> backend) {
    auto store = ChunkedCredentialStore::create(std::move(backend), service, 900, 64);
    EXPECT_TRUE(store);
    return std::move(store).value();
  };
  const auto program = store_over(cached_backend(secret_service_backend()));
  const auto script = store_over(cached_backend(secret_service_backend()));

  ASSERT_TRUE(succeeded(program.set(key, "short")));
  ASSERT_TRUE(program.get(key));
  std::string longer;
  for (int i = 0; i < 3000; ++i) longer.push_back(static_cast<char>('a' + i % 26));  // five chunks
  ASSERT_TRUE(succeeded(script.set(key, longer)));
  auto listed = backend_->targets_in_service(service);
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(listed->size(), 6u) << "five chunks and the meta entry";

  ASSERT_TRUE(succeeded(program.remove(key)));
  listed = backend_->targets_in_service(service);
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_TRUE(listed->empty()) << listed->size() << " entries left, first " << listed->front();
}

// Two programs save one key at once, over and over (the running program
// refreshing a token while a script stores it), values of one to four
// chunks: every read between their saves finds one whole value, and the
// next save after them leaves only its own entries.
TEST_F(SecretServiceBackendTest, TwoProgramsSavingOneKeyLeaveItWhole) {
  const std::string service = prefix_ + "svc";  // this test's own, so the listing sees only its entries
  const std::string key = "auth-profile";
  const std::vector<std::vector<std::string>> values = {
      {"first program, one", "first program, the second of its values, a longer one"},
      {"second program with a value of four chunks or so", "2nd"},
  };
  std::set<std::string> whole{"before"};
  for (const auto& own : values) whole.insert(own.begin(), own.end());
  auto store = ChunkedCredentialStore::create(backend_, service, 16, 64).value();
  ASSERT_TRUE(succeeded(store.set(key, "before")));

  std::vector<pid_t> savers;
  for (const auto& own : values) {
    std::vector<std::string> args = {HASPEL_TEST_SAVER, service, key, "20"};
    args.insert(args.end(), own.begin(), own.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    savers.push_back(pid);
  }
  int reads = 0;
  std::vector<std::string> faults;
  std::vector<int> statuses;
  while (statuses.size() < savers.size()) {
    auto read = store.get(key, ReadFrom::storage);
    ++reads;
    if (!read) {
      faults.push_back(read.error().to_string());
    } else if (!read->has_value() || !whole.count(**read)) {
      faults.push_back("read " + read->value_or("<absent>"));
    }
    for (pid_t& pid : savers) {
      int status = 0;
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        statuses.push_back(status);
        pid = 0;
      }
    }
  }
  for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << reads << " reads failed, first: " << faults.front();

  ASSERT_TRUE(succeeded(store.set(key, "after")));  // one chunk
  auto listed = backend_->targets_in_service(service);
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(listed->size(), 2u) << "the meta entry and its chunk";
  ASSERT_TRUE(succeeded(store.remove(key)));
  listed = backend_->targets_in_service(service);
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_TRUE(listed->empty());
}

TEST_F(SecretServiceBackendTest, NoReachableServiceIsNoStorageAccess) {
  // A fresh process, so that no connection to the real bus exists yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/meterlo-test-bus", 1);
        auto read = secret_service_backend()->read("anything");
        std::fprintf(stderr, "%s\n", read ? "found" : read.error().to_string().c_str());
        std::exit(!read && read.error().kind() == CredentialStoreFailure::Kind::NoStorageAccess ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Couldn't access platform secure storage: ");
}

}  // namespace
}  // namespace haspel
