// The libsecret back end against a running Secret Service. scripts/test
// provides one: a private D-Bus session with a throw-away gnome-keyring whose
// login keyring lives in a temporary folder, and it sets
// METERLO_TEST_SECRET_SERVICE=private. Without that variable the tests skip
// (so they never write into a developer's own keyring), except under CI where
// a missing keyring is a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

// The Secret Service as a change sees it once kAbandonedChunkAge and a
// second have passed: every chunk stored now is old by then.
class LaterClock final : public CredentialBackend {
 public:
  explicit LaterClock(std::shared_ptr<CredentialBackend> inner) : inner_(std::move(inner)) {}

  meterlo::Result<std::optional<std::string>, CredentialStoreFailure> read(const std::string& target) override {
    return inner_->read(target);
  }
  meterlo::Result<void, CredentialStoreFailure> write(const std::string& target, const std::string& user,
                                                      const std::string& comment, const std::string& text) override {
    return inner_->write(target, user, comment, text);
  }
  meterlo::Result<void, CredentialStoreFailure> write_in_service(const std::string& service, const std::string& target,
                                                                 const std::string& user, const std::string& comment,
                                                                 const std::string& text) override {
    return inner_->write_in_service(service, target, user, comment, text);
  }
  meterlo::Result<void, CredentialStoreFailure> remove(const std::string& target) override {
    return inner_->remove(target);
  }
  meterlo::Result<std::vector<ListedCredential>, CredentialStoreFailure> credentials_in_service(
      const std::string& service) override {
    return inner_->credentials_in_service(service);
  }
  ClockReading now() const override {
    ClockReading later = inner_->now();
    const auto by = ChunkedCredentialStore::kAbandonedChunkAge + std::chrono::seconds(1);
    later.wall_seconds += by.count();
    later.since_boot += by;
    return later;
  }

 private:
  std::shared_ptr<CredentialBackend> inner_;
};

// A generation of another program's save: its tag names a process id
// that no process has here, as a save in another PID namespace may.
std::uint64_t generation_of_another_program(std::uint64_t sequence) {
  std::uint64_t pid = 0x3FFFFF;
  while (pid > 1 && !(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) --pid;
  return (sequence << 32) | (pid << 10) | 7;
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

  // The other programs' chunks that the race left unnamed go once older
  // than any save takes.
  auto later = ChunkedCredentialStore::create(std::make_shared<LaterClock>(backend_), service, 16, 64).value();
  ASSERT_TRUE(succeeded(later.set(key, "after")));  // one chunk
  auto listed = backend_->targets_in_service(service);
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(listed->size(), 2u) << "the meta entry and its chunk";
  ASSERT_TRUE(succeeded(store.remove(key)));
  listed = backend_->targets_in_service(service);
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_TRUE(listed->empty());
}

// Another program's chunks that no meta entry names yet stay while its
// save may still run, however its process id looks from here, and go once
// the keyring's creation time says they are older than any save takes.
TEST_F(SecretServiceBackendTest, AnotherProgramsUnnamedChunksGoByTheKeyringsCreationTime) {
  const std::string service = prefix_ + "svc";  // this test's own, so the listing sees only its entries
  const std::string key = "auth-profile";
  auto store = ChunkedCredentialStore::create(backend_, service, 16, 64).value();
  ASSERT_TRUE(succeeded(store.set(key, "ours, in two chunks")));

  const std::int64_t before = backend_->now().wall_seconds;
  const std::uint64_t theirs = generation_of_another_program(1);
  std::vector<std::string> their_chunks;
  for (int i = 0; i < 2; ++i) {
    const std::string entry = ChunkedCredentialStore::chunk_entry(key, theirs, i);
    their_chunks.push_back(entry + "." + service);
    ASSERT_TRUE(succeeded(backend_->write_in_service(service, their_chunks.back(), entry, "", "dGhlaXJz")));
  }
  const std::int64_t after = backend_->now().wall_seconds;
  auto listed = backend_->credentials_in_service(service);
  ASSERT_TRUE(listed) << listed.error().to_string();
  int dated = 0;
  for (const ListedCredential& credential : *listed) {
    if (std::find(their_chunks.begin(), their_chunks.end(), credential.target) == their_chunks.end()) continue;
    ASSERT_TRUE(credential.created.has_value()) << credential.target;
    EXPECT_GE(*credential.created, before);
    EXPECT_LE(*credential.created, after);
    ++dated;
  }
  EXPECT_EQ(dated, 2);

  auto stored = [&](const std::string& target) {
    auto targets = backend_->targets_in_service(service);
    EXPECT_TRUE(targets) << targets.error().to_string();
    return targets && std::find(targets->begin(), targets->end(), target) != targets->end();
  };
  ASSERT_TRUE(succeeded(store.set(key, "ours again")));
  EXPECT_TRUE(stored(their_chunks[0]) && stored(their_chunks[1])) << "another program's save may still run";

  auto later = ChunkedCredentialStore::create(std::make_shared<LaterClock>(backend_), service, 16, 64).value();
  ASSERT_TRUE(succeeded(later.set(key, "ours")));
  EXPECT_FALSE(stored(their_chunks[0]) || stored(their_chunks[1])) << "older than any save takes";
  ASSERT_TRUE(succeeded(store.remove(key)));
  listed = backend_->credentials_in_service(service);
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_TRUE(listed->empty());
}

// A program in another PID namespace (a sandboxed or containerised
// meterlo-invoke on the same session bus) saves one key over and over
// while this one saves it and reads it back: every read right after a
// successful save finds one whole value. Our process id names no process
// there, theirs none here (or another one).
TEST_F(SecretServiceBackendTest, SavesInAnotherPidNamespaceLeaveOursWhole) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to start a program in a PID namespace of its own (unshare --pid --fork)";
  }
  const std::string service = prefix_ + "svc";  // this test's own, so the listing sees only its entries
  const std::string key = "auth-profile";
  const std::vector<std::string> ours = {"this program's first value, four chunks long or so",
                                         "this program's second, of three chunks"};
  const std::vector<std::string> theirs = {"the other namespace's value, four chunks or so", "theirs, two chunks"};
  std::set<std::string> whole(ours.begin(), ours.end());
  whole.insert(theirs.begin(), theirs.end());
  auto store = ChunkedCredentialStore::create(backend_, service, 16, 64).value();

  // The saver saves until its standard input, our pipe, ends. It sees a
  // /proc of its namespace, as in a container (LeakSanitizer reads its
  // threads there).
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  std::vector<std::string> args = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc",
                                   HASPEL_TEST_SAVER,  service, key,      "0"};
  args.insert(args.end(), theirs.begin(), theirs.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t saver = 0;
  const int spawned = posix_spawn(&saver, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ASSERT_EQ(spawned, 0);

  // At least 120 of our saves, and on until the saver's values have been
  // read a few times: its saves ran among ours.
  int saves = 0;
  int theirs_read = 0;
  std::vector<std::string> faults;
  int status = 0;
  bool saver_ended = false;
  for (int attempt = 0; attempt < 3000 && (saves < 120 || theirs_read < 3); ++attempt) {
    if (::waitpid(saver, &status, WNOHANG) == saver) {
      saver_ended = true;
      break;
    }
    const std::string& value = ours[saves % ours.size()];
    auto saved = store.set(key, value);
    if (!saved) {
      faults.push_back("save: " + saved.error().to_string());
      continue;
    }
    ++saves;
    auto read = store.get(key, ReadFrom::storage);
    if (!read) {
      faults.push_back("read after save " + std::to_string(saves) + ": " + read.error().to_string());
    } else if (!read->has_value() || !whole.count(**read)) {
      faults.push_back("read after save " + std::to_string(saves) + ": " + read->value_or("<absent>"));
    } else if (std::find(theirs.begin(), theirs.end(), **read) != theirs.end()) {
      ++theirs_read;
    }
  }
  ::close(input[1]);
  if (!saver_ended) {
    ASSERT_EQ(::waitpid(saver, &status, 0), saver);
  }
  EXPECT_FALSE(saver_ended) << "the saver ended before the test had done";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "saver status " << status;
  EXPECT_GE(theirs_read, 3) << "the saver's saves were never read among ours";
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults in " << saves << " saves, first: " << faults.front();

  // What the race left goes once older than any save takes.
  auto later = ChunkedCredentialStore::create(std::make_shared<LaterClock>(backend_), service, 16, 64).value();
  ASSERT_TRUE(succeeded(later.set(key, "after")));
  auto listed = backend_->targets_in_service(service);
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(listed->size(), 2u) << "the meta entry and its chunk";
  ASSERT_TRUE(succeeded(store.remove(key)));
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
