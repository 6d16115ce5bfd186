// The Secret Service back end. Every credential is one item of our schema in
// the default collection (the persistent login keyring); lookups and deletes
// match the "target" attribute alone, as the credential layer looks entries up
// by target name.
//
// Reads search without unlocking: a locked item is seen (its attributes stay
// readable) but not read, so a poll never brings up the keyring's unlock
// prompt. The one exception is a program that starts before the keyring is
// unlocked: its first read that meets a locked item asks for the prompt once,
// unless the keyring has been seen open (or asked to unlock) before. Writes
// and deletes never prompt either: they fail on a locked keyring, and only
// unlock() asks the user.
//
// libsecret's synchronous calls run their own main context, so they are safe
// on any worker thread, and must never run on the GTK thread (an unlock
// prompt would block the UI).
#include <libsecret/secret.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "haspel/chunked_credential_store.h"
#include "meterlo/utf8.h"
#include "secret_service_schema.h"

namespace haspel {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      kCredentialSchemaName,
      SECRET_SCHEMA_NONE,
      {
          {kTargetAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {kUserAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &schema;
}

namespace {

using meterlo::fail;
using Failure = CredentialStoreFailure;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectDeleter {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashTableDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct SecretValueDeleter {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListDeleter {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectDeleter>;
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;
using ObjectPtr = std::unique_ptr<GObject, GObjectDeleter>;

// The one place where libsecret's errors become our failures. Anything that
// means "no Secret Service to talk to" (no session bus, no service on it, a
// locked keyring or a missing default collection) is NoStorageAccess.
Failure failure_from(const ErrorPtr& error) {
  const std::string text = error && error->message != nullptr ? error->message : "unknown error";
  if (!error) return Failure::platform_failure(text);
  const bool unreachable = error->domain == G_DBUS_ERROR ||
                           (error->domain == G_IO_ERROR && error->code != G_IO_ERROR_DBUS_ERROR) ||
                           (error->domain == SECRET_ERROR &&
                            (error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT));
  return unreachable ? Failure::no_storage_access(text) : Failure::platform_failure(text);
}

// Attributes point into the caller's strings, which must outlive the table.
HashTablePtr attributes(std::initializer_list<std::pair<const char*, const std::string*>> pairs) {
  HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  for (const auto& [name, value] : pairs) {
    g_hash_table_insert(table.get(), const_cast<char*>(name), const_cast<char*>(value->c_str()));
  }
  return table;
}

std::string attribute_of(GHashTable* table, const char* name) {
  const auto* value = static_cast<const char*>(g_hash_table_lookup(table, name));
  return value == nullptr ? std::string() : std::string(value);
}

// The unlock prompt that a read may bring up by itself: one per process.
class AutomaticUnlock {
 public:
  enum class Turn {
    prompt,  // this read asks for it; call finished() afterwards
    waited,  // another read's prompt has just been answered
    spent,   // it has been asked for already
  };

  Turn take() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ == State::unused) {
      state_ = State::running;
      return Turn::prompt;
    }
    if (state_ == State::spent) return Turn::spent;
    answered_.wait(lock, [&] { return state_ == State::spent; });
    return Turn::waited;
  }

  void finished() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_ = State::spent;
    }
    answered_.notify_all();
  }

  // The keyring was open (a secret read, a write done) or the user has been
  // asked: a keyring that locks later is the user's or the desktop's doing,
  // and reads must not bring its prompt up.
  void spend() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::unused) state_ = State::spent;
  }

 private:
  enum class State { unused, running, spent };
  std::mutex mutex_;
  std::condition_variable answered_;
  State state_ = State::unused;
};

AutomaticUnlock& automatic_unlock() {
  static AutomaticUnlock instance;
  return instance;
}

// What a search for one target found.
struct Found {
  std::optional<std::string> text;  // of the first unlocked item
  bool locked = false;              // an item was seen that is locked
};

class SecretServiceBackend final : public CredentialBackend {
 public:
  meterlo::Result<std::optional<std::string>, Failure> read(const std::string& target) override {
    auto valid = validate_credential_names(target, "", "");
    if (!valid) return fail(std::move(valid).error());
    auto service = connect();
    if (!service) return fail(std::move(service).error());

    auto query = attributes({{kTargetAttribute, &target}});
    auto found = find(service->get(), query.get());
    if (!found) return fail(std::move(found).error());
    if (!found->text && found->locked) {
      switch (automatic_unlock().take()) {
        case AutomaticUnlock::Turn::prompt: {
          auto unlocked = unlock_matching(service->get(), query.get());
          automatic_unlock().finished();
          if (!unlocked) return fail(std::move(unlocked).error());
          found = find(service->get(), query.get());
          break;
        }
        case AutomaticUnlock::Turn::waited:
          found = find(service->get(), query.get());
          break;
        case AutomaticUnlock::Turn::spent:
          break;
      }
      if (!found) return fail(std::move(found).error());
    }
    if (found->text) {
      automatic_unlock().spend();
      if (!meterlo::is_valid_utf8(*found->text)) return fail(Failure::bad_encoding());
      return std::move(found->text);
    }
    if (found->locked) return fail(Failure::no_storage_access(std::string(kKeyringLockedDetail)));
    return std::optional<std::string>();
  }

  meterlo::Result<std::vector<std::string>, Failure> targets_in_service(const std::string& service_name) override {
    auto service = connect();
    if (!service) return fail(std::move(service).error());
    auto query = attributes({{kServiceAttribute, &service_name}});
    GError* raw_error = nullptr;
    ItemListPtr items(secret_service_search_sync(service->get(), credential_schema(), query.get(), SECRET_SEARCH_ALL,
                                                 nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error) return fail(failure_from(error));
    std::vector<std::string> targets;
    for (GList* node = items.get(); node != nullptr; node = node->next) {
      HashTablePtr item_attributes(secret_item_get_attributes(static_cast<SecretItem*>(node->data)));
      std::string item_target = attribute_of(item_attributes.get(), kTargetAttribute);
      if (!item_target.empty()) targets.push_back(std::move(item_target));
    }
    return targets;
  }

  meterlo::Result<LockState, Failure> lock_state() override {
    auto service = connect();
    if (!service) return fail(std::move(service).error());
    auto locked = locked_objects(service->get());
    if (!locked) return fail(std::move(locked).error());
    return locked->empty() ? LockState::open : LockState::locked;
  }

  meterlo::Result<bool, Failure> unlock() override {
    // Asked now: whatever the answer, no read brings the prompt up later.
    automatic_unlock().spend();
    auto service = connect();
    if (!service) return fail(std::move(service).error());
    auto locked = locked_objects(service->get());
    if (!locked) return fail(std::move(locked).error());
    if (locked->empty()) return true;
    // One request for all of them: the keyring shows one prompt, which asks
    // for each locked keyring in turn.
    GList* objects = nullptr;
    for (auto it = locked->rbegin(); it != locked->rend(); ++it) objects = g_list_prepend(objects, it->get());
    GError* raw_error = nullptr;
    secret_service_unlock_sync(service->get(), objects, nullptr, nullptr, &raw_error);
    g_list_free(objects);
    ErrorPtr error(raw_error);
    if (error) return fail(failure_from(error));
    auto still_locked = locked_objects(service->get());
    if (!still_locked) return fail(std::move(still_locked).error());
    return still_locked->empty();
  }

  meterlo::Result<void, Failure> write(const std::string& target, const std::string& user, const std::string& comment,
                                       const std::string& text) override {
    return write_in_service("", target, user, comment, text);
  }

  meterlo::Result<void, Failure> write_in_service(const std::string& service_name, const std::string& target,
                                                  const std::string& user, const std::string& comment,
                                                  const std::string& text) override {
    // The Secret Service has no comment field; the limit still applies so that
    // every back end refuses the same credentials.
    auto valid = validate_credential_names(target, user, comment);
    if (!valid) return valid;
    auto valid_text = validate_credential_text(text);
    if (!valid_text) return valid_text;
    if (!meterlo::is_valid_utf8(service_name)) return fail(Failure::invalid("service", "is not valid UTF-8"));
    auto service = connect();
    if (!service) return fail(std::move(service).error());
    // libsecret would unlock a locked collection to store into it, which
    // prompts: only unlock() may ask the user.
    auto collection = default_collection(service->get());
    if (!collection) return fail(std::move(collection).error());
    if (*collection && secret_collection_get_locked(collection->get())) {
      return fail(Failure::no_storage_access(std::string(kKeyringLockedDetail)));
    }

    auto item_attributes =
        attributes({{kTargetAttribute, &target}, {kUserAttribute, &user}, {kServiceAttribute, &service_name}});
    ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    GError* raw_error = nullptr;
    // Replaces an item with the same attributes in the default collection.
    secret_service_store_sync(service->get(), credential_schema(), item_attributes.get(), SECRET_COLLECTION_DEFAULT,
                              target.c_str(), value.get(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (error) return fail(failure_from(error));
    automatic_unlock().spend();
    return remove_others(service->get(), target, user, service_name);
  }

  meterlo::Result<void, Failure> remove(const std::string& target) override {
    auto valid = validate_credential_names(target, "", "");
    if (!valid) return valid;
    auto service = connect();
    if (!service) return fail(std::move(service).error());

    auto query = attributes({{kTargetAttribute, &target}});
    // libsecret would unlock a locked match to delete it, which prompts:
    // only unlock() may ask the user.
    auto locked = any_locked_match(service->get(), query.get());
    if (!locked) return fail(std::move(locked).error());
    if (*locked) return fail(Failure::no_storage_access(std::string(kKeyringLockedDetail)));
    GError* raw_error = nullptr;
    // FALSE without an error means nothing matched: deleted already.
    secret_service_clear_sync(service->get(), credential_schema(), query.get(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (error) return fail(failure_from(error));
    return {};
  }

 private:
  static meterlo::Result<ServicePtr, Failure> connect() {
    GError* raw_error = nullptr;
    // libsecret keeps one shared connection; this is a new reference to it.
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!service) {
      if (!error) return fail(Failure::no_storage_access("no Secret Service"));
      return fail(Failure::no_storage_access(error->message != nullptr ? error->message : "no Secret Service"));
    }
    return service;
  }

  // The first unlocked item matching `query` and its text, and whether a
  // locked one was seen. Searches without unlocking, so no prompt shows.
  static meterlo::Result<Found, Failure> find(SecretService* service, GHashTable* query) {
    GError* raw_error = nullptr;
    ItemListPtr items(secret_service_search_sync(
        service, credential_schema(), query,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error) return fail(failure_from(error));
    Found found;
    for (GList* node = items.get(); node != nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      if (secret_item_get_locked(item)) {
        found.locked = true;
        continue;
      }
      ValuePtr value(secret_item_get_secret(item));
      if (!value) {
        // Unlocked since the search looked: fetch its secret now.
        secret_item_load_secret_sync(item, nullptr, &raw_error);
        error.reset(raw_error);
        if (error) return fail(failure_from(error));
        value.reset(secret_item_get_secret(item));
        if (!value) continue;
      }
      gsize length = 0;
      const gchar* data = secret_value_get(value.get(), &length);
      found.text = std::string(data, length);
      found.locked = false;
      return found;
    }
    return found;
  }

  // Asks the keyring to unlock the items matching `query`, which shows its
  // prompt; an answer of "still locked" is no failure.
  static meterlo::Result<void, Failure> unlock_matching(SecretService* service, GHashTable* query) {
    GError* raw_error = nullptr;
    ItemListPtr items(
        secret_service_search_sync(service, credential_schema(), query, SECRET_SEARCH_ALL, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error) return fail(failure_from(error));
    if (!items) return {};
    secret_service_unlock_sync(service, items.get(), nullptr, nullptr, &raw_error);
    error.reset(raw_error);
    if (error) return fail(failure_from(error));
    return {};
  }

  // The default collection, nullptr when there is none.
  static meterlo::Result<CollectionPtr, Failure> default_collection(SecretService* service) {
    GError* raw_error = nullptr;
    CollectionPtr collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error) return fail(failure_from(error));
    return collection;
  }

  // Whether an item matching `query` is in a locked keyring. Searches
  // without unlocking, so no prompt shows.
  static meterlo::Result<bool, Failure> any_locked_match(SecretService* service, GHashTable* query) {
    GError* raw_error = nullptr;
    ItemListPtr items(
        secret_service_search_sync(service, credential_schema(), query, SECRET_SEARCH_ALL, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error) return fail(failure_from(error));
    for (GList* node = items.get(); node != nullptr; node = node->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) return true;
    }
    return false;
  }

  // What keeps our credentials locked away, one object per locked
  // collection: the default collection (where credentials are written)
  // when it is locked, and a locked item of our schema for each other
  // collection that holds one (some Secret Service providers keep items in
  // a collection of their own, or have no default collection at all; an
  // unlock of an item opens its collection). Empty when everything is
  // open. Asked without unlocking, so no prompt shows.
  static meterlo::Result<std::vector<ObjectPtr>, Failure> locked_objects(SecretService* service) {
    std::vector<ObjectPtr> locked;
    std::set<std::string> locked_collections;
    auto collection = default_collection(service);
    if (!collection) return fail(std::move(collection).error());
    if (*collection && secret_collection_get_locked(collection->get())) {
      locked_collections.insert(g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection->get())));
      locked.emplace_back(G_OBJECT(collection->release()));
    }
    HashTablePtr any(g_hash_table_new(g_str_hash, g_str_equal));
    GError* raw_error = nullptr;
    ItemListPtr items(
        secret_service_search_sync(service, credential_schema(), any.get(), SECRET_SEARCH_ALL, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error) return fail(failure_from(error));
    for (GList* node = items.get(); node != nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      if (!secret_item_get_locked(item)) continue;
      // An item's path is its collection's path, "/" and its own name.
      const std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
      if (locked_collections.insert(path.substr(0, path.rfind('/'))).second) {
        locked.emplace_back(G_OBJECT(g_object_ref(item)));
      }
    }
    return locked;
  }

  // After a write, the target must name that one item: items with the same
  // target but other attributes, or outside the default collection, go.
  static meterlo::Result<void, Failure> remove_others(SecretService* service, const std::string& target,
                                                      const std::string& user, const std::string& service_name) {
    GError* raw_error = nullptr;
    CollectionPtr collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error) return fail(failure_from(error));
    const std::string collection_prefix =
        collection ? std::string(g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()))) + "/" : std::string();

    auto query = attributes({{kTargetAttribute, &target}});
    ItemListPtr items(
        secret_service_search_sync(service, credential_schema(), query.get(), SECRET_SEARCH_ALL, nullptr, &raw_error));
    error.reset(raw_error);
    if (error) return fail(failure_from(error));

    for (GList* node = items.get(); node != nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      const std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
      HashTablePtr item_attributes(secret_item_get_attributes(item));
      const bool ours = !collection_prefix.empty() && path.rfind(collection_prefix, 0) == 0 &&
                        attribute_of(item_attributes.get(), kUserAttribute) == user &&
                        attribute_of(item_attributes.get(), kServiceAttribute) == service_name;
      // A locked one cannot go without a prompt; the next write tries again.
      if (ours || secret_item_get_locked(item)) continue;
      secret_item_delete_sync(item, nullptr, &raw_error);
      error.reset(raw_error);
      if (error) return fail(failure_from(error));
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialBackend> secret_service_backend() {
  return std::make_shared<SecretServiceBackend>();
}

}  // namespace haspel
