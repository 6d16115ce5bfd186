// The libsecret back end where the keyring is locked, or locks under it:
// the lock state over every collection, the look before a write or a
// delete, one unlock request for several collections, and what it costs.
// Runs on a gnome-keyring of its own (tests/support/with_private_keyring.sh
// sets METERLO_TEST_SECRET_SERVICE=own and the keyring's password), which
// the tests lock and unlock as a screen locker would; without one they skip,
// except under CI where that is a failure.
//
// The tests count the back end's calls to the Secret Service with a filter
// on the process's own bus connection, which libsecret shares: a prompt is
// counted when a Prompt call goes out (there is no display, so none can
// show; the prompt is then dismissed).
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "haspel/cached_credential_backend.h"
#include "haspel/chunked_credential_store.h"
#include "secret_service_call_counter.h"
#include "secret_service_schema.h"
#include "secret_service_steps.h"

namespace haspel {

// For the failure messages of the checks below.
void PrintTo(LockState state, std::ostream* out) {
  *out << (state == LockState::open ? "open" : "locked");
}

namespace {

using testing::SecretServiceStep;

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kInternal = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// Passes when `result` holds no error, and shows the error's text otherwise.
template <class R>
::testing::AssertionResult succeeded(const R& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().to_string();
}

std::string password() {
  const char* value = std::getenv("METERLO_TEST_KEYRING_PASSWORD");
  return value != nullptr ? value : "";
}

// The keyring as its manager (or a screen locker, or another program) sees
// it: calls on a connection of its own, never through the back end's.
class TestKeyring {
 public:
  TestKeyring() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (bus_ == nullptr) {
      ADD_FAILURE() << "no session bus: " << (error != nullptr ? error->message : "");
      if (error != nullptr) g_error_free(error);
    }
  }
  ~TestKeyring() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  TestKeyring(const TestKeyring&) = delete;
  TestKeyring& operator=(const TestKeyring&) = delete;

  // The answer of a call, nullptr (and a test failure unless `may_fail`) on an error.
  VariantPtr call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
                  bool may_fail = false) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kSecrets, path.c_str(), interface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    if (reply == nullptr) {
      if (!may_fail) ADD_FAILURE() << method << " on " << path << ": " << (error != nullptr ? error->message : "");
      if (error != nullptr) g_error_free(error);
    }
    return VariantPtr(reply);
  }

  std::string default_collection() {
    auto reply = call(kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"));
    if (!reply) return {};
    const gchar* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    return path;
  }

  void set_default(const std::string& collection) {
    call(kServicePath, kServiceInterface, "SetAlias", g_variant_new("(so)", "default", collection.c_str()));
  }

  bool locked(const std::string& collection) {
    auto reply = call(collection, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    const bool answer = g_variant_get_boolean(value) != FALSE;
    g_variant_unref(value);
    return answer;
  }

  void lock(const std::string& collection) {
    const gchar* paths[] = {collection.c_str(), nullptr};
    call(kServicePath, kServiceInterface, "Lock", g_variant_new("(^ao)", paths));
  }

  void unlock(const std::string& collection) {
    with_plain_session([&](const std::string& session) {
      call(kServicePath, kInternal, "UnlockWithMasterPassword",
           g_variant_new("(o(o@ay@ays))", collection.c_str(), session.c_str(), bytes(""), bytes(password()),
                         "text/plain"));
    });
  }

  // A new collection (keyring) made without a prompt; its path.
  std::string create_collection(const std::string& label) {
    std::string path;
    with_plain_session([&](const std::string& session) {
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                            g_variant_new_string(label.c_str()));
      auto reply = call(
          kServicePath, kInternal, "CreateWithMasterPassword",
          g_variant_new("(a{sv}(o@ay@ays))", &properties, session.c_str(), bytes(""), bytes(password()), "text/plain"));
      if (!reply) return;
      const gchar* made = nullptr;
      g_variant_get(reply.get(), "(&o)", &made);
      path = made;
    });
    return path;
  }

  void delete_collection(const std::string& collection) {
    call(collection, "org.freedesktop.Secret.Collection", "Delete", nullptr, true);
  }

  // Stores an item of our schema in the (open) `collection`; its path.
  std::string create_item(const std::string& collection, const std::string& target, const std::string& service,
                          const std::string& secret) {
    std::string path;
    with_plain_session([&](const std::string& session) {
      GVariantBuilder attributes;
      g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
      g_variant_builder_add(&attributes, "{ss}", "xdg:schema", kCredentialSchemaName);
      g_variant_builder_add(&attributes, "{ss}", kTargetAttribute, target.c_str());
      g_variant_builder_add(&attributes, "{ss}", kUserAttribute, target.c_str());
      g_variant_builder_add(&attributes, "{ss}", kServiceAttribute, service.c_str());
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                            g_variant_new_string(target.c_str()));
      g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                            g_variant_builder_end(&attributes));
      auto reply = call(collection, "org.freedesktop.Secret.Collection", "CreateItem",
                        g_variant_new("(a{sv}(o@ay@ays)b)", &properties, session.c_str(), bytes(""), bytes(secret),
                                      "text/plain", TRUE));
      if (!reply) return;
      const gchar* item = nullptr;
      const gchar* prompt = nullptr;
      g_variant_get(reply.get(), "(&o&o)", &item, &prompt);
      path = item;
    });
    return path;
  }

  // Deletes an item; false when it could not be (gone, or locked).
  bool delete_item(const std::string& item) {
    return call(item, "org.freedesktop.Secret.Item", "Delete", nullptr, true) != nullptr;
  }

  // The paths of every item with `service` (and `target`, unless empty),
  // unlocked and locked. (Not by the schema's name, which no item of a
  // keyring read locked from disk matches.)
  std::pair<std::vector<std::string>, std::vector<std::string>> items(const std::string& service,
                                                                      const std::string& target = "") {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", kServiceAttribute, service.c_str());
    if (!target.empty()) g_variant_builder_add(&attributes, "{ss}", kTargetAttribute, target.c_str());
    auto reply = call(kServicePath, kServiceInterface, "SearchItems", g_variant_new("(a{ss})", &attributes));
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    if (!reply) return out;
    GVariantIter* unlocked = nullptr;
    GVariantIter* locked = nullptr;
    g_variant_get(reply.get(), "(aoao)", &unlocked, &locked);
    const gchar* path = nullptr;
    while (g_variant_iter_loop(unlocked, "&o", &path)) out.first.emplace_back(path);
    while (g_variant_iter_loop(locked, "&o", &path)) out.second.emplace_back(path);
    g_variant_iter_free(unlocked);
    g_variant_iter_free(locked);
    return out;
  }

  // Starts the keyring daemon again, as at the next login: the login
  // keyring opened with its password, every other keyring read from disk,
  // locked. Returns once the new daemon answers on the bus.
  void restart_daemon() {
    const std::string before = owner();
    FILE* daemon = popen("gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null", "w");
    ASSERT_NE(daemon, nullptr);
    std::fputs(password().c_str(), daemon);
    ASSERT_EQ(pclose(daemon), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((owner().empty() || owner() == before) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(owner(), before) << "the keyring daemon did not start again";
    ASSERT_FALSE(owner().empty());
  }

  std::size_t collection_count() {
    auto reply = call(kServicePath, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", kServiceInterface, "Collections"));
    if (!reply) return 0;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    const std::size_t n = g_variant_n_children(value);
    g_variant_unref(value);
    return n;
  }

 private:
  static GVariant* bytes(const std::string& text) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
  }

  template <class Use>
  void with_plain_session(Use use) {
    auto reply =
        call(kServicePath, kServiceInterface, "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!reply) return;
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(reply.get(), "(v&o)", &output, &session);
    g_variant_unref(output);
    const std::string path = session;
    use(path);
    call(path, "org.freedesktop.Secret.Session", "Close", nullptr, true);
  }

  // The unique name of the process that holds the Secret Service's name.
  std::string owner() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", kSecrets), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    if (reply == nullptr) {
      if (error != nullptr) g_error_free(error);
      return {};
    }
    const gchar* name = nullptr;
    g_variant_get(reply, "(&s)", &name);
    std::string out = name;
    g_variant_unref(reply);
    return out;
  }

  GDBusConnection* bus_ = nullptr;
};

using CallCounter = haspel::testing::SecretServiceCallCounter;

class SecretServiceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* keyring = std::getenv("METERLO_TEST_SECRET_SERVICE");
    if (keyring == nullptr || std::string(keyring) != "own" || password().empty()) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "CI runs without a keyring of the test's own";
      GTEST_SKIP() << "needs a keyring of its own: run under tests/support/with_private_keyring.sh";
    }
    default_ = keyring_.default_collection();
    ASSERT_FALSE(default_.empty());
    ASSERT_NE(default_, "/");
    // Each test's own service, so the lock state sees only its items.
    service_ = std::string("svc-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // The keyring as the next test expects it: default alias back, unlocked,
  // no hook, this test's items and collections gone.
  void TearDown() override {
    if (default_.empty()) return;
    testing::set_secret_service_step_hook(nullptr);
    keyring_.set_default(default_);
    if (keyring_.locked(default_)) keyring_.unlock(default_);
    for (const std::string& collection : made_collections_) {
      if (keyring_.locked(collection)) keyring_.unlock(collection);
      keyring_.delete_collection(collection);
    }
    auto [unlocked, locked] = keyring_.items(service_);
    for (const auto& path : unlocked) keyring_.delete_item(path);
    EXPECT_TRUE(locked.empty()) << "items of the test left locked";
  }

  std::string second_collection() {
    made_collections_.push_back(keyring_.create_collection("second"));
    return made_collections_.back();
  }

  std::string target(const std::string& name) const { return name + "." + service_; }

  std::shared_ptr<CredentialBackend> backend_ = secret_service_backend();
  TestKeyring keyring_;
  CallCounter counter_;
  std::string default_;
  std::string service_;
  std::vector<std::string> made_collections_;
};

// A handful of calls per check, the same for 2 items as for 200.
TEST_F(SecretServiceLockTest, TheLockCheckCostsTheSameWhateverTheNumberOfItems) {
  ASSERT_TRUE(backend_->lock_state(service_));  // connected, so the counts below are the check's own
  std::map<int, int> calls;
  int stored = 0;
  for (const int items : {2, 20, 200}) {
    for (; stored < items; ++stored) {
      ASSERT_FALSE(keyring_.create_item(default_, target("entry-" + std::to_string(stored)), service_, "x").empty());
    }
    counter_.reset();
    auto state = backend_->lock_state(service_);
    ASSERT_TRUE(state) << state.error().to_string();
    EXPECT_EQ(*state, LockState::open);
    calls[items] = counter_.secret_service();
  }
  EXPECT_LE(calls[2], 3) << "the default alias, one search and the default collection's Locked property";
  EXPECT_EQ(calls[20], calls[2]);
  EXPECT_EQ(calls[200], calls[2]);

  keyring_.lock(default_);
  counter_.reset();
  EXPECT_EQ(backend_->lock_state(service_).value(), LockState::locked);
  EXPECT_EQ(counter_.secret_service(), calls[2]) << "a locked default collection costs no more";
}

// Another program (a script, another profile's save) stores and deletes
// items of the same service while the lock is checked and an entry is
// read: an item gone between the search and a later look is no failure.
TEST_F(SecretServiceLockTest, AnotherProgramsWritesDoNotFoolTheLockCheckOrAReader) {
  const std::string stable = target("stable");
  ASSERT_TRUE(succeeded(backend_->write_in_service(service_, stable, "stable", "", "kept")));
  std::atomic<bool> stop{false};
  std::atomic<int> churned{0};
  std::thread other([&] {
    TestKeyring other_program;
    for (int i = 0; !stop; ++i) {
      const std::string path =
          other_program.create_item(default_, target("churn-" + std::to_string(i % 8)), service_, "churn");
      if (!path.empty()) other_program.delete_item(path);
      ++churned;
    }
  });
  std::vector<std::string> failures;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int checks = 0;
  // At least 200 checks, and while the other program has made 50 rounds.
  while ((checks < 200 || churned < 50) && std::chrono::steady_clock::now() < until) {
    ++checks;
    auto state = backend_->lock_state(service_);
    if (!state) {
      failures.push_back("lock state: " + state.error().to_string());
    } else if (*state != LockState::open) {
      failures.push_back("lock state: locked");
    }
    auto read = backend_->read(stable);
    if (!read) {
      failures.push_back("read: " + read.error().to_string());
    } else if (read->value_or("<absent>") != "kept") {
      failures.push_back("read: " + read->value_or("<absent>"));
    }
    auto targets = backend_->targets_in_service(service_);
    if (!targets) failures.push_back("listing: " + targets.error().to_string());
  }
  stop = true;
  other.join();
  EXPECT_GE(churned.load(), 50);
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << checks
                                << " rounds failed, first: " << (failures.empty() ? "" : failures.front());
}

// Items of our schema but another program's service (another build of the
// program, say) in a locked keyring count for nothing; ours do.
TEST_F(SecretServiceLockTest, OnlyTheStoresOwnItemsCount) {
  const std::string second = second_collection();
  const std::string others = service_ + "-other";
  ASSERT_FALSE(keyring_.create_item(second, "entry.theirs", others, "theirs").empty());
  keyring_.lock(second);
  ASSERT_TRUE(keyring_.locked(second));

  EXPECT_EQ(backend_->lock_state(service_).value(), LockState::open);
  counter_.reset();
  EXPECT_EQ(backend_->unlock(service_).value(), true);
  EXPECT_EQ(counter_.secret_service("Unlock"), 0);
  EXPECT_EQ(counter_.prompts(), 0);
  EXPECT_EQ(backend_->lock_state(others).value(), LockState::locked) << "their own check sees them";

  // One of ours locked away there, with no open copy.
  keyring_.unlock(second);
  ASSERT_FALSE(keyring_.create_item(second, target("ours"), service_, "ours").empty());
  keyring_.lock(second);
  EXPECT_EQ(backend_->lock_state(service_).value(), LockState::locked);
  keyring_.unlock(second);
  EXPECT_EQ(backend_->lock_state(service_).value(), LockState::open);
}

// A stray locked copy in another collection, beside the open copy in the
// default collection: the open copy is read, nothing asks to unlock the
// stray one. A delete leaves the stray copy, so it fails, and from then on
// that copy is what keeps the credential locked away.
TEST_F(SecretServiceLockTest, AStrayLockedCopyBesideAnOpenOneKeepsNothingAway) {
  const std::string t = target("entry");
  const std::string second = second_collection();
  ASSERT_FALSE(keyring_.create_item(second, t, service_, "stray").empty());
  keyring_.lock(second);
  ASSERT_TRUE(succeeded(backend_->write_in_service(service_, t, t, "", "current")));

  EXPECT_EQ(backend_->read(t).value().value_or("<absent>"), "current");
  EXPECT_EQ(backend_->lock_state(service_).value(), LockState::open);
  counter_.reset();
  EXPECT_EQ(backend_->unlock(service_).value(), true);
  EXPECT_EQ(counter_.prompts(), 0);
  EXPECT_TRUE(keyring_.locked(second));

  auto removed = backend_->remove(t);
  ASSERT_FALSE(removed) << "the stray copy is still there";
  EXPECT_EQ(removed.error().to_string(),
            CredentialStoreFailure::no_storage_access(std::string(kKeyringLockedDetail)).to_string());
  EXPECT_EQ(counter_.prompts(), 0);
  EXPECT_EQ(backend_->lock_state(service_).value(), LockState::locked);
  keyring_.unlock(second);
  ASSERT_TRUE(succeeded(backend_->remove(t)));
  EXPECT_EQ(keyring_.items(service_, t), (std::pair<std::vector<std::string>, std::vector<std::string>>()));
}

// A keyring the daemon read from disk and has not opened since (a second
// keyring after a login, or the login keyring before the user unlocked it)
// holds only hashed attributes for its items, which a search by the
// schema's name never matches: our locked copy there still counts, alone
// (locked away: the lock state, a read and a delete say so) and beside an
// open copy (the read finds the open one; the delete leaves the locked one
// and fails). The daemon is started again for it, so it runs on a keyring
// daemon of its own (a ctest entry of its own), where no back end of this
// process talked to the daemon before.
TEST_F(SecretServiceLockTest, ACopyInAKeyringReadLockedFromDiskCounts) {
  const std::string t = target("entry");
  const std::string second = second_collection();
  ASSERT_FALSE(keyring_.create_item(second, t, service_, "locked away").empty());
  keyring_.lock(second);
  keyring_.restart_daemon();
  ASSERT_TRUE(keyring_.locked(second));
  ASSERT_EQ(keyring_.items(service_, t).second.size(), 1u);

  const auto locked = CredentialStoreFailure::no_storage_access(std::string(kKeyringLockedDetail)).to_string();
  EXPECT_EQ(backend_->lock_state(service_).value(), LockState::locked);
  auto read = backend_->read(t);
  ASSERT_FALSE(read) << "read " << read->value_or("nothing");
  EXPECT_EQ(read.error().to_string(), locked);
  auto removed = backend_->remove(t);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().to_string(), locked);

  ASSERT_TRUE(succeeded(backend_->write_in_service(service_, t, t, "", "current")));
  EXPECT_EQ(backend_->read(t).value().value_or("<absent>"), "current");
  EXPECT_EQ(backend_->lock_state(service_).value(), LockState::open);
  removed = backend_->remove(t);
  ASSERT_FALSE(removed) << "the locked copy is still there";
  EXPECT_EQ(removed.error().to_string(), locked);
  EXPECT_EQ(keyring_.items(service_, t).second.size(), 1u);
}

// The default collection locked and one of ours locked in another one: one
// Unlock request names both (one prompt, which here cannot show and is
// dismissed), and nothing opens without the user.
TEST_F(SecretServiceLockTest, OneUnlockRequestForSeveralCollections) {
  const std::string second = second_collection();
  ASSERT_FALSE(keyring_.create_item(second, target("elsewhere"), service_, "x").empty());
  keyring_.lock(second);
  keyring_.lock(default_);
  EXPECT_EQ(backend_->lock_state(service_).value(), LockState::locked);

  counter_.reset();
  auto opened = backend_->unlock(service_);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_FALSE(*opened) << "the prompt could not be answered";
  EXPECT_EQ(counter_.secret_service("Unlock"), 1);
  EXPECT_EQ(counter_.prompts(), 1);
  EXPECT_TRUE(keyring_.locked(default_));
  EXPECT_TRUE(keyring_.locked(second));

  keyring_.unlock(default_);
  EXPECT_EQ(backend_->lock_state(service_).value(), LockState::locked) << "the other collection still is";
  keyring_.unlock(second);
  EXPECT_EQ(backend_->lock_state(service_).value(), LockState::open);
  counter_.reset();
  EXPECT_EQ(backend_->unlock(service_).value(), true);
  EXPECT_EQ(counter_.secret_service("Unlock"), 0) << "an open keyring is not asked";
}

// The keyring locks after the back end looked at it and before it deletes:
// the delete fails as locked (not "deleted already"), nothing prompts, the
// credential is still there after the unlock, and a back end that keeps
// texts in memory keeps its copy.
TEST_F(SecretServiceLockTest, ADeleteThatMeetsTheKeyringLockedFailsAndKeepsTheCredential) {
  const std::string t = target("entry");
  auto cached = cached_backend(backend_);
  ASSERT_TRUE(succeeded(cached->write_in_service(service_, t, t, "", "signed-in")));
  testing::set_secret_service_step_hook([&](SecretServiceStep at) {
    if (at == SecretServiceStep::before_delete) keyring_.lock(default_);
  });
  counter_.reset();
  auto removed = cached->remove(t);
  testing::set_secret_service_step_hook(nullptr);
  ASSERT_FALSE(removed) << "reported deleted while the item stayed";
  EXPECT_EQ(removed.error().to_string(),
            CredentialStoreFailure::no_storage_access(std::string(kKeyringLockedDetail)).to_string());
  EXPECT_EQ(counter_.prompts(), 0);
  EXPECT_EQ(cached->read(t).value().value_or("<absent>"), "signed-in") << "the kept copy stays while locked";

  keyring_.unlock(default_);
  EXPECT_EQ(backend_->read(t).value().value_or("<absent>"), "signed-in");
  ASSERT_TRUE(succeeded(cached->remove(t)));
  EXPECT_EQ(backend_->read(t).value(), std::nullopt);
}

// The keyring locks after the back end looked at it and before it stores,
// or there is no default collection at all: the store fails as locked,
// without a prompt and without making a collection.
TEST_F(SecretServiceLockTest, AStoreNeverAsksToUnlockOrToCreateACollection) {
  const std::string t = target("entry");
  struct Case {
    const char* name;
    bool no_default;
  };
  for (const Case& c : {Case{"locked before the store", false}, Case{"no default collection", true}}) {
    SCOPED_TRACE(c.name);
    if (c.no_default) {
      keyring_.set_default("/");
    } else {
      testing::set_secret_service_step_hook([&](SecretServiceStep at) {
        if (at == SecretServiceStep::before_store) keyring_.lock(default_);
      });
    }
    const std::size_t collections = keyring_.collection_count();
    counter_.reset();
    auto written = backend_->write_in_service(service_, t, t, "", "new");
    testing::set_secret_service_step_hook(nullptr);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(),
              CredentialStoreFailure::no_storage_access(std::string(kKeyringLockedDetail)).to_string());
    EXPECT_EQ(counter_.prompts(), 0);
    EXPECT_EQ(counter_.secret_service("Unlock"), 0);
    EXPECT_EQ(counter_.secret_service("CreateCollection"), 0);
    EXPECT_EQ(keyring_.collection_count(), collections);
    EXPECT_EQ(backend_->lock_state(service_).value(), LockState::locked);

    keyring_.set_default(default_);
    if (keyring_.locked(default_)) keyring_.unlock(default_);
    EXPECT_EQ(backend_->read(t).value(), std::nullopt) << "nothing was stored";
  }
  ASSERT_TRUE(succeeded(backend_->write_in_service(service_, t, t, "", "new")));
  EXPECT_EQ(backend_->read(t).value().value_or("<absent>"), "new");
}

// The chunked store over the keyring, which locks at each step of a
// replace and of a removal in turn (before each item's store or delete).
// The change fails as locked until its meta entry is stored (or deleted)
// and is done from then on; whichever, a read while locked finds the old
// value whole, the new one whole, or the keyring locked, and after the
// unlock the old value whole or the new one whole. The first save writes
// the layout earlier builds wrote, so its replace starts from that one.
// Nothing prompts, and the next change leaves no item behind.
TEST_F(SecretServiceLockTest, AStoreChangeThatMeetsTheLockLeavesTheOldValueOrTheNewOneWhole) {
  const auto locked = CredentialStoreFailure::no_storage_access(std::string(kKeyringLockedDetail));
  constexpr std::uint64_t kChunk = 8;
  struct Case {
    const char* name;
    std::vector<std::string> before;   // saved in turn before the change
    std::optional<std::string> after;  // set() of this, or remove() when nullopt
    int making;                        // the steps up to the meta entry's
  };
  // Base64 of 11 bytes is 16 characters (two chunks), of 16 bytes 24 (three).
  const Case cases[] = {
      {"replace of a first save", {"first value"}, "the second value", 4},
      {"replace of a replaced value", {"first value", "the second value"}, "first value", 3},
      {"removal", {"first value", "the second value"}, std::nullopt, 1},
  };
  auto store = ChunkedCredentialStore::create(backend_, service_, kChunk, 64).value();
  auto items = [&] {
    auto [unlocked, locked_items] = keyring_.items(service_);
    return unlocked.size() + locked_items.size();
  };
  auto prepare = [&](const Case& c) {
    ASSERT_TRUE(succeeded(store.remove("key")));
    for (const std::string& value : c.before) ASSERT_TRUE(succeeded(store.set("key", value)));
  };
  auto change = [&](const Case& c) { return c.after ? store.set("key", *c.after) : store.remove("key"); };
  int step = 0;
  int lock_at = 0;
  testing::set_secret_service_step_hook([&](SecretServiceStep) {
    if (++step == lock_at) keyring_.lock(default_);
  });

  for (const Case& c : cases) {
    prepare(c);
    step = 0;
    ASSERT_TRUE(succeeded(change(c)));
    const int steps = step;
    ASSERT_GT(steps, c.making) << c.name << ": the old chunks are deleted after the change";

    for (int at = 1; at <= steps; ++at) {
      SCOPED_TRACE(std::string(c.name) + ", locked at step " + std::to_string(at) + " of " + std::to_string(steps));
      lock_at = 0;
      prepare(c);
      step = 0;
      lock_at = at;
      counter_.reset();
      auto changed = change(c);
      lock_at = 0;
      ASSERT_TRUE(keyring_.locked(default_)) << "the step was not met";
      const bool made = at > c.making;
      ASSERT_EQ(static_cast<bool>(changed), made) << (changed ? "" : changed.error().to_string());
      if (!changed) {
        ASSERT_TRUE(changed.error().cause().has_value());
        EXPECT_EQ(*changed.error().cause(), locked) << changed.error().to_string();
      }
      const std::optional<std::string> now = made ? c.after : std::optional<std::string>(c.before.back());

      auto read = store.get("key");
      if (read) {
        EXPECT_EQ(*read, now) << "read while locked";
      } else {
        ASSERT_TRUE(read.error().cause().has_value()) << read.error().to_string();
        EXPECT_EQ(*read.error().cause(), locked) << read.error().to_string();
        EXPECT_NE(read.error().kind(), ChunkedCredentialStoreError::Kind::ChunkRead)
            << "the meta entry named a chunk that is not there";
      }
      EXPECT_EQ(counter_.prompts(), 0);
      keyring_.unlock(default_);
      read = store.get("key");
      ASSERT_TRUE(succeeded(read));
      EXPECT_EQ(*read, now) << "read after the unlock";
    }
    // The next change deletes whatever the last one left.
    ASSERT_TRUE(succeeded(store.set("key", "one")));  // "b25l": one chunk
    EXPECT_EQ(items(), 2u);
    ASSERT_TRUE(succeeded(store.remove("key")));
    EXPECT_EQ(items(), 0u);
  }
}

}  // namespace
}  // namespace haspel
