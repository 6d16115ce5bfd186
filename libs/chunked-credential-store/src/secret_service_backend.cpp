// The Secret Service back end. Every credential is one item of our schema in
// the default collection (the persistent login keyring); lookups and deletes
// match the "target" attribute alone, as the credential layer looks entries up
// by target name.
//
// The keyring is asked by object path (SearchItems answers the unlocked and
// the locked paths in one call), never through libsecret's item and
// collection proxies: a proxy costs a property read and match rules at the
// bus, and another program deleting an item between a search and its
// proxy's load would fail the whole search. An item that goes between a
// search and a later call on its path counts as gone, not as a failure.
//
// Reads search without unlocking: a locked item is seen but not read, so a
// poll never brings up the keyring's unlock prompt. The one exception is a
// program that starts before the keyring is unlocked: its first read that
// meets a locked item asks for the prompt once, unless the keyring has been
// seen open (or asked to unlock) before. Writes and deletes never prompt:
// they call the Secret Service's CreateItem and Delete themselves, which
// answer "is locked" (or offer a prompt, which is dismissed) when the
// keyring locked after the back end looked at it; only unlock() asks the
// user. A write never creates a collection either.
//
// libsecret's synchronous calls run their own main context, so they are safe
// on any worker thread, and must never run on the GTK thread (an unlock
// prompt would block the UI).
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>
#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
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
#include "secret_service_steps.h"

namespace haspel {

// Searches go by our attributes alone, not by the schema's name: the
// keyring daemon matches "xdg:schema" only on items it holds open or wrote
// since it started. An item in a keyring it read from disk and has not
// opened since (a second keyring, or the login keyring before the user
// unlocked it) keeps only hashed attributes, which "xdg:schema" never
// matches, and a search by it finds nothing: a locked credential would be
// taken for none. Items still carry the schema's name (create_item).
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      kCredentialSchemaName,
      SECRET_SCHEMA_DONT_MATCH_NAME,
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

#ifdef METERLO_TEST_BUILD
namespace testing {
namespace {
std::mutex step_hook_mutex;
std::function<void(SecretServiceStep)> step_hook;
}  // namespace

void set_secret_service_step_hook(std::function<void(SecretServiceStep)> hook) {
  std::lock_guard<std::mutex> guard(step_hook_mutex);
  step_hook = std::move(hook);
}
}  // namespace testing
#endif

namespace {

using meterlo::fail;
using Failure = CredentialStoreFailure;
using testing::SecretServiceStep;

constexpr const char* kDefaultAlias = "default";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kLockedError = "org.freedesktop.Secret.Error.IsLocked";
constexpr const char* kNoSuchObjectError = "org.freedesktop.Secret.Error.NoSuchObject";
// The label libsecret gives a default collection it creates.
constexpr const char* kDefaultCollectionLabel = "Default keyring";

void step(SecretServiceStep at) {
#ifdef METERLO_TEST_BUILD
  std::function<void(SecretServiceStep)> hook;
  {
    std::lock_guard<std::mutex> guard(testing::step_hook_mutex);
    hook = testing::step_hook;
  }
  if (hook) hook(at);
#else
  (void)at;
#endif
}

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
struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct StrvDeleter {
  void operator()(gchar** v) const { g_strfreev(v); }
};
struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;
using StrvPtr = std::unique_ptr<gchar*, StrvDeleter>;
using CharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// The name the Secret Service gave a remote error, empty for a local one.
std::string remote_error_name(const GError* error) {
  if (error == nullptr || !g_dbus_error_is_remote_error(error)) return {};
  CharPtr name(g_dbus_error_get_remote_error(error));
  return name ? std::string(name.get()) : std::string();
}

// The keyring locked under the call.
bool is_locked_error(const GError* error) {
  return (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) ||
         remote_error_name(error) == kLockedError;
}

// The object went after the search that found it (deleted meanwhile).
bool is_gone_error(const GError* error) {
  return (error->domain == G_DBUS_ERROR &&
          (error->code == G_DBUS_ERROR_UNKNOWN_METHOD || error->code == G_DBUS_ERROR_UNKNOWN_OBJECT)) ||
         (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) ||
         remote_error_name(error) == kNoSuchObjectError;
}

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

Failure locked_failure() {
  return Failure::no_storage_access(std::string(kKeyringLockedDetail));
}

// Attributes point into the caller's strings, which must outlive the table.
HashTablePtr attributes(std::initializer_list<std::pair<const char*, const std::string*>> pairs) {
  HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  for (const auto& [name, value] : pairs) {
    g_hash_table_insert(table.get(), const_cast<char*>(name), const_cast<char*>(value->c_str()));
  }
  return table;
}

// How gnome-keyring shows the attributes of an item in a keyring it read
// from disk and has not opened since: this prefix and the name, with the
// value's MD5 in lower-case hex.
constexpr const char* kHashedAttributePrefix = "gkr:compat:hashed:";

std::string md5_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

// The collection an item's path lies in: the item's path is its
// collection's path, "/" and the item's own name.
std::string collection_of(const std::string& item_path) {
  const auto slash = item_path.rfind('/');
  return slash == std::string::npos ? std::string() : item_path.substr(0, slash);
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

// The object paths one search found.
struct Paths {
  std::vector<std::string> unlocked;
  std::vector<std::string> locked;
};

// What a search for one target found.
struct Found {
  std::optional<std::string> text;  // of an unlocked item
  bool locked = false;              // an item was seen that is locked
};

// Why our credentials cannot be had or changed now, asked without unlocking.
struct LockLook {
  std::optional<std::string> default_collection;  // nullopt: there is none
  // The collections to unlock: the default one when it is locked, and every
  // other collection with a locked item of ours that has no open copy.
  std::vector<std::string> locked_collections;

  bool open() const { return default_collection && locked_collections.empty(); }
};

// One connection to the Secret Service and the calls the back end makes on it.
class Keyring {
 public:
  static meterlo::Result<Keyring, Failure> connect() {
    GError* raw_error = nullptr;
    // libsecret keeps one shared connection; this is a new reference to it.
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!service) {
      if (!error) return fail(Failure::no_storage_access("no Secret Service"));
      return fail(Failure::no_storage_access(error->message != nullptr ? error->message : "no Secret Service"));
    }
    return Keyring(std::move(service));
  }

  SecretService* service() const { return service_.get(); }

  // The unlocked and the locked items of our schema matching `query`, in one
  // call; nothing is loaded or unlocked.
  meterlo::Result<Paths, Failure> search(GHashTable* query) const {
    gchar** raw_unlocked = nullptr;
    gchar** raw_locked = nullptr;
    GError* raw_error = nullptr;
    secret_service_search_for_dbus_paths_sync(service(), credential_schema(), query, nullptr, &raw_unlocked,
                                              &raw_locked, &raw_error);
    StrvPtr unlocked(raw_unlocked);
    StrvPtr locked(raw_locked);
    ErrorPtr error(raw_error);
    if (error) return fail(failure_from(error));
    Paths paths;
    for (gchar** at = unlocked.get(); at != nullptr && *at != nullptr; ++at) paths.unlocked.emplace_back(*at);
    for (gchar** at = locked.get(); at != nullptr && *at != nullptr; ++at) paths.locked.emplace_back(*at);
    return paths;
  }

  // The default collection's path; nullopt when there is no default alias.
  meterlo::Result<std::optional<std::string>, Failure> default_collection() const {
    GError* raw_error = nullptr;
    CharPtr path(secret_service_read_alias_dbus_path_sync(service(), kDefaultAlias, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error) return fail(failure_from(error));
    if (!path || std::strcmp(path.get(), "/") == 0) return std::optional<std::string>();
    return std::optional<std::string>(path.get());
  }

  meterlo::Result<bool, Failure> collection_locked(const std::string& path) const {
    auto value = property(path, kCollectionInterface, "Locked");
    if (!value) return fail(failure_from(value.error()));
    if (!g_variant_is_of_type(value->get(), G_VARIANT_TYPE_BOOLEAN)) {
      return fail(Failure::platform_failure("the collection's Locked property is not a boolean"));
    }
    return g_variant_get_boolean(value->get()) != FALSE;
  }

  // One attribute of an item (locked or not), nullopt when the item has
  // gone since it was found.
  // Every attribute of an item; nullopt when it is gone.
  meterlo::Result<std::optional<std::map<std::string, std::string>>, Failure> attributes_of(
      const std::string& path) const {
    auto value = property(path, kItemInterface, "Attributes");
    if (!value) {
      if (is_gone_error(value.error().get())) return std::optional<std::map<std::string, std::string>>();
      return fail(failure_from(value.error()));
    }
    std::map<std::string, std::string> out;
    if (g_variant_is_of_type(value->get(), G_VARIANT_TYPE("a{ss}"))) {
      GVariantIter iter;
      g_variant_iter_init(&iter, value->get());
      const gchar* name = nullptr;
      const gchar* text = nullptr;
      while (g_variant_iter_next(&iter, "{&s&s}", &name, &text)) out.emplace(name, text);
    }
    return std::optional<std::map<std::string, std::string>>(std::move(out));
  }

  meterlo::Result<std::optional<std::string>, Failure> item_attribute(const std::string& path, const char* name) const {
    auto value = property(path, kItemInterface, "Attributes");
    if (!value) {
      if (is_gone_error(value.error().get())) return std::optional<std::string>();
      return fail(failure_from(value.error()));
    }
    const gchar* found = nullptr;
    if (!g_variant_is_of_type(value->get(), G_VARIANT_TYPE("a{ss}")) ||
        !g_variant_lookup(value->get(), name, "&s", &found)) {
      return std::optional<std::string>(std::string());
    }
    return std::optional<std::string>(found);
  }

  // An item's target and creation time (locked or not), in one call;
  // nullopt when the item has gone since it was found. The target is empty
  // when the item shows none (only hashes of its attributes, in a keyring
  // the daemon read from disk and has not opened since).
  meterlo::Result<std::optional<ListedCredential>, Failure> listed_item(const std::string& path) const {
    auto reply =
        call(path, kPropertiesInterface, "GetAll", g_variant_new("(s)", kItemInterface), G_VARIANT_TYPE("(a{sv})"));
    if (!reply) {
      if (is_gone_error(reply.error().get())) return std::optional<ListedCredential>();
      return fail(failure_from(reply.error()));
    }
    VariantPtr properties(g_variant_get_child_value(reply->get(), 0));
    ListedCredential listed;
    VariantPtr named(g_variant_lookup_value(properties.get(), "Attributes", G_VARIANT_TYPE("a{ss}")));
    const gchar* target = nullptr;
    if (named && g_variant_lookup(named.get(), kTargetAttribute, "&s", &target)) listed.target = target;
    // Seconds since the Unix epoch, set by the keyring daemon.
    guint64 created = 0;
    if (g_variant_lookup(properties.get(), "Created", "t", &created) &&
        created <= static_cast<guint64>(std::numeric_limits<std::int64_t>::max())) {
      listed.created = static_cast<std::int64_t>(created);
    }
    return std::optional<ListedCredential>(std::move(listed));
  }

  // The secret of an unlocked item; nullopt when it has none to give (gone,
  // or locked since it was found).
  meterlo::Result<std::optional<std::string>, Failure> secret(const std::string& path) const {
    GError* raw_error = nullptr;
    ValuePtr value(secret_service_get_secret_for_dbus_path_sync(service(), path.c_str(), nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error) {
      if (is_gone_error(error.get()) || is_locked_error(error.get())) return std::optional<std::string>();
      return fail(failure_from(error));
    }
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(data, length));
  }

  enum class Change { done, locked, gone };

  // CreateItem in `collection`, replacing the item with the same
  // attributes. Never prompts: a collection that asks to be unlocked
  // first (an error, or a prompt, which is dismissed) answers `locked`.
  meterlo::Result<std::pair<Change, std::string>, Failure> create_item(
      const std::string& collection, const std::string& label,
      const std::vector<std::pair<const char*, std::string>>& attrs, const std::string& text) const {
    GError* raw_error = nullptr;
    if (!secret_service_ensure_session_sync(service(), nullptr, &raw_error)) {
      ErrorPtr error(raw_error);
      return fail(failure_from(error));
    }
    GVariantBuilder attribute_builder;
    g_variant_builder_init(&attribute_builder, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : attrs) g_variant_builder_add(&attribute_builder, "{ss}", name, value.c_str());
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string(label.c_str()));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          g_variant_builder_end(&attribute_builder));
    ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    GVariant* secret = secret_service_encode_dbus_secret(service(), value.get());
    if (secret == nullptr) return fail(Failure::platform_failure("the secret could not be encoded"));
    auto reply = call(collection, kCollectionInterface, "CreateItem",
                      g_variant_new("(a{sv}@(oayays)b)", &properties, secret, TRUE), G_VARIANT_TYPE("(oo)"));
    if (!reply) {
      if (is_locked_error(reply.error().get())) return std::make_pair(Change::locked, std::string());
      if (is_gone_error(reply.error().get())) return std::make_pair(Change::gone, std::string());
      return fail(failure_from(reply.error()));
    }
    const gchar* item = nullptr;
    const gchar* prompt = nullptr;
    g_variant_get(reply->get(), "(&o&o)", &item, &prompt);
    if (std::strcmp(prompt, "/") != 0) {
      dismiss(prompt);
      return std::make_pair(Change::locked, std::string());
    }
    return std::make_pair(Change::done, std::string(item));
  }

  // Deletes one item. Never prompts: a locked item (an error, or a prompt,
  // which is dismissed) answers `locked`; one deleted meanwhile, `gone`.
  meterlo::Result<Change, Failure> delete_item(const std::string& path) const {
    auto reply = call(path, kItemInterface, "Delete", nullptr, G_VARIANT_TYPE("(o)"));
    if (!reply) {
      if (is_locked_error(reply.error().get())) return Change::locked;
      if (is_gone_error(reply.error().get())) return Change::gone;
      return fail(failure_from(reply.error()));
    }
    const gchar* prompt = nullptr;
    g_variant_get(reply->get(), "(&o)", &prompt);
    if (std::strcmp(prompt, "/") != 0) {
      dismiss(prompt);
      return Change::locked;
    }
    return Change::done;
  }

  // Asks the keyring to unlock `paths` (collections or items), which shows
  // its prompt and waits for the user; an answer of "still locked" is no
  // failure.
  meterlo::Result<void, Failure> unlock(const std::vector<std::string>& paths) const {
    if (paths.empty()) return {};
    std::vector<const gchar*> raw;
    for (const auto& path : paths) raw.push_back(path.c_str());
    raw.push_back(nullptr);
    gchar** raw_unlocked = nullptr;
    GError* raw_error = nullptr;
    secret_service_unlock_dbus_paths_sync(service(), raw.data(), nullptr, &raw_unlocked, &raw_error);
    StrvPtr unlocked(raw_unlocked);
    ErrorPtr error(raw_error);
    if (error) return fail(failure_from(error));
    return {};
  }

  // Makes a default collection, which shows the keyring's prompt for its
  // password; nothing when the user refuses.
  meterlo::Result<void, Failure> create_default_collection() const {
    HashTablePtr properties(
        g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref)));
    g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Collection.Label"),
                        g_variant_ref_sink(g_variant_new_string(kDefaultCollectionLabel)));
    GError* raw_error = nullptr;
    CharPtr path(secret_service_create_collection_dbus_path_sync(service(), properties.get(), kDefaultAlias,
                                                                 SECRET_COLLECTION_CREATE_NONE, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error) return fail(failure_from(error));
    return {};
  }

  // Where our items of `service_name` stand, asked without unlocking: the
  // default alias, one search and the default collection's Locked property,
  // whatever the number of items. A locked item outside the default
  // collection costs two more calls (its attributes, and a search for an
  // open copy of it), and only until its collection is found to keep one of
  // our credentials locked away. An item of a keyring the daemon read from
  // disk and has not opened since shows only hashes of its attributes
  // (gnome-keyring: "gkr:compat:hashed:" and the name, MD5 in hex): it is
  // matched against the targets of our open items, read once (one call
  // each) the first time such an item comes up.
  meterlo::Result<LockLook, Failure> look_at_locks(const std::string& service_name) const {
    LockLook look;
    auto collection = default_collection();
    if (!collection) return fail(std::move(collection).error());
    look.default_collection = std::move(*collection);

    auto query = attributes({{kServiceAttribute, &service_name}});
    auto found = search(query.get());
    if (!found) return fail(std::move(found).error());

    std::set<std::string> counted;
    if (look.default_collection) {
      auto locked = collection_locked(*look.default_collection);
      if (!locked) return fail(std::move(locked).error());
      if (*locked) {
        look.locked_collections.push_back(*look.default_collection);
        counted.insert(*look.default_collection);
      }
    }
    std::optional<std::set<std::string>> open_hashes;  // of our open items' targets, read when first needed
    for (const std::string& item : found->locked) {
      const std::string collection_path = collection_of(item);
      if (counted.contains(collection_path)) continue;
      // A stray locked copy beside an open one keeps nothing away: the
      // open copy is what reads find.
      auto item_attributes = attributes_of(item);
      if (!item_attributes) return fail(std::move(item_attributes).error());
      if (!item_attributes->has_value()) continue;  // gone meanwhile
      const auto& named = **item_attributes;
      const auto target = named.find(kTargetAttribute);
      const auto hashed = named.find(std::string(kHashedAttributePrefix) + kTargetAttribute);
      if (target != named.end() && !target->second.empty()) {
        auto copies_query = attributes({{kServiceAttribute, &service_name}, {kTargetAttribute, &target->second}});
        auto copies = search(copies_query.get());
        if (!copies) return fail(std::move(copies).error());
        if (!copies->unlocked.empty()) continue;
        if (copies->locked.empty()) continue;  // gone meanwhile
      } else if (hashed != named.end()) {
        if (!open_hashes) {
          open_hashes.emplace();
          for (const std::string& open : found->unlocked) {
            auto open_target = item_attribute(open, kTargetAttribute);
            if (!open_target) return fail(std::move(open_target).error());
            if (open_target->has_value() && !(*open_target)->empty()) open_hashes->insert(md5_hex(**open_target));
          }
        }
        if (open_hashes->contains(hashed->second)) continue;
      }
      // (Neither its target nor a hash of it: nothing tells it has an open
      // copy, so it counts.)
      look.locked_collections.push_back(collection_path);
      counted.insert(collection_path);
    }
    return look;
  }

 private:
  explicit Keyring(ServicePtr service) : service_(std::move(service)) {}

  GDBusConnection* connection() const { return g_dbus_proxy_get_connection(G_DBUS_PROXY(service())); }
  const char* name() const { return g_dbus_proxy_get_name(G_DBUS_PROXY(service())); }

  // One method call on the Secret Service; `parameters` may be floating.
  meterlo::Result<VariantPtr, ErrorPtr> call(const std::string& path, const char* interface, const char* method,
                                             GVariant* parameters, const GVariantType* reply_type) const {
    GError* raw_error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(connection(), name(), path.c_str(), interface, method, parameters,
                                                 reply_type, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error));
    if (!reply) return fail(ErrorPtr(raw_error));
    return reply;
  }

  // A property's value, out of its variant.
  meterlo::Result<VariantPtr, ErrorPtr> property(const std::string& path, const char* interface,
                                                 const char* property_name) const {
    auto reply =
        call(path, kPropertiesInterface, "Get", g_variant_new("(ss)", interface, property_name), G_VARIANT_TYPE("(v)"));
    if (!reply) return fail(std::move(reply).error());
    GVariant* value = nullptr;
    g_variant_get(reply->get(), "(v)", &value);
    return VariantPtr(value);
  }

  // A prompt the Secret Service offered: dismissed, so it never shows.
  void dismiss(const char* prompt) const {
    auto dismissed = call(prompt, kPromptInterface, "Dismiss", nullptr, nullptr);
    (void)dismissed;  // a prompt that cannot be dismissed never shows either: nobody called Prompt
  }

  ServicePtr service_;
};

class SecretServiceBackend final : public CredentialBackend {
 public:
  meterlo::Result<std::optional<std::string>, Failure> read(const std::string& target) override {
    auto valid = validate_credential_names(target, "", "");
    if (!valid) return fail(std::move(valid).error());
    auto keyring = Keyring::connect();
    if (!keyring) return fail(std::move(keyring).error());

    auto query = attributes({{kTargetAttribute, &target}});
    Paths seen;
    auto found = find(*keyring, query.get(), seen);
    if (!found) return fail(std::move(found).error());
    if (!found->text && found->locked) {
      switch (automatic_unlock().take()) {
        case AutomaticUnlock::Turn::prompt: {
          auto unlocked = keyring->unlock(seen.locked);
          automatic_unlock().finished();
          if (!unlocked) return fail(std::move(unlocked).error());
          found = find(*keyring, query.get(), seen);
          break;
        }
        case AutomaticUnlock::Turn::waited:
          found = find(*keyring, query.get(), seen);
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
    if (found->locked) return fail(locked_failure());
    return std::optional<std::string>();
  }

  // One search, and one call per item found.
  meterlo::Result<std::vector<ListedCredential>, Failure> credentials_in_service(
      const std::string& service_name) override {
    auto keyring = Keyring::connect();
    if (!keyring) return fail(std::move(keyring).error());
    auto query = attributes({{kServiceAttribute, &service_name}});
    auto found = keyring->search(query.get());
    if (!found) return fail(std::move(found).error());
    std::vector<ListedCredential> listed;
    for (const auto* paths : {&found->unlocked, &found->locked}) {
      for (const std::string& path : *paths) {
        auto item = keyring->listed_item(path);
        if (!item) return fail(std::move(item).error());
        if (item->has_value() && !(*item)->target.empty()) listed.push_back(std::move(**item));
      }
    }
    return listed;
  }

  meterlo::Result<LockState, Failure> lock_state(const std::string& service_name) override {
    auto keyring = Keyring::connect();
    if (!keyring) return fail(std::move(keyring).error());
    auto look = keyring->look_at_locks(service_name);
    if (!look) return fail(std::move(look).error());
    return look->open() ? LockState::open : LockState::locked;
  }

  meterlo::Result<bool, Failure> unlock(const std::string& service_name) override {
    // Asked now: whatever the answer, no read brings the prompt up later.
    automatic_unlock().spend();
    auto keyring = Keyring::connect();
    if (!keyring) return fail(std::move(keyring).error());
    auto look = keyring->look_at_locks(service_name);
    if (!look) return fail(std::move(look).error());
    if (look->open()) return true;
    // Writes go into the default collection and never make one themselves.
    if (!look->default_collection) {
      auto created = keyring->create_default_collection();
      if (!created) return fail(std::move(created).error());
    }
    // One request for all of them: the keyring shows one prompt, which asks
    // for each locked keyring in turn.
    auto unlocked = keyring->unlock(look->locked_collections);
    if (!unlocked) return fail(std::move(unlocked).error());
    auto after = keyring->look_at_locks(service_name);
    if (!after) return fail(std::move(after).error());
    return after->open();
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
    auto keyring = Keyring::connect();
    if (!keyring) return fail(std::move(keyring).error());
    // Without a default collection a store would have to make one, which
    // prompts: only unlock() may ask the user.
    auto collection = keyring->default_collection();
    if (!collection) return fail(std::move(collection).error());
    if (!*collection) return fail(locked_failure());
    step(SecretServiceStep::before_store);

    auto created = keyring->create_item(**collection, target,
                                        {{"xdg:schema", kCredentialSchemaName},
                                         {kTargetAttribute, target},
                                         {kUserAttribute, user},
                                         {kServiceAttribute, service_name}},
                                        text);
    if (!created) return fail(std::move(created).error());
    switch (created->first) {
      case Keyring::Change::done:
        break;
      case Keyring::Change::locked:
        return fail(locked_failure());
      case Keyring::Change::gone:
        return fail(Failure::no_storage_access("the default collection went during the write"));
    }
    automatic_unlock().spend();
    return remove_others(*keyring, target, created->second);
  }

  meterlo::Result<void, Failure> remove(const std::string& target) override {
    auto valid = validate_credential_names(target, "", "");
    if (!valid) return valid;
    auto keyring = Keyring::connect();
    if (!keyring) return fail(std::move(keyring).error());

    auto query = attributes({{kTargetAttribute, &target}});
    auto found = keyring->search(query.get());
    if (!found) return fail(std::move(found).error());
    step(SecretServiceStep::before_delete);
    for (const std::string& path : found->unlocked) {
      // A locked one (the keyring locked since the search) stays, and the
      // look below fails the delete.
      auto deleted = keyring->delete_item(path);
      if (!deleted) return fail(std::move(deleted).error());
    }
    // Deleted only when nothing of the target is left, looked at without
    // unlocking: a locked item is still the user's credential.
    auto left = keyring->search(query.get());
    if (!left) return fail(std::move(left).error());
    if (!left->locked.empty()) return fail(locked_failure());
    if (!left->unlocked.empty()) {
      return fail(Failure::platform_failure("the credential was stored again while it was being deleted"));
    }
    return {};
  }

 private:
  // The text of an unlocked item matching `query` (the one in the default
  // collection when there are several), and whether a locked one was seen;
  // `seen` gets the paths found. Searches without unlocking, so no prompt
  // shows.
  static meterlo::Result<Found, Failure> find(const Keyring& keyring, GHashTable* query, Paths& seen) {
    auto paths = keyring.search(query);
    if (!paths) return fail(std::move(paths).error());
    seen = *paths;
    Found found;
    found.locked = !paths->locked.empty();
    std::vector<std::string> candidates = paths->unlocked;
    if (candidates.size() > 1) {
      // A copy left in another collection may be older than the one writes
      // keep up to date.
      auto collection = keyring.default_collection();
      if (!collection) return fail(std::move(collection).error());
      if (*collection) {
        std::stable_partition(candidates.begin(), candidates.end(),
                              [&](const std::string& path) { return collection_of(path) == **collection; });
      }
    }
    for (const std::string& path : candidates) {
      auto text = keyring.secret(path);
      if (!text) return fail(std::move(text).error());
      if (!text->has_value()) continue;  // gone, or locked, since the search
      found.text = std::move(*text);
      found.locked = false;
      return found;
    }
    if (!candidates.empty()) {
      // Every open item went or locked meanwhile: look once more.
      auto again = keyring.search(query);
      if (!again) return fail(std::move(again).error());
      seen = *again;
      found.locked = !again->locked.empty();
      if (!again->unlocked.empty()) {
        auto text = keyring.secret(again->unlocked.front());
        if (!text) return fail(std::move(text).error());
        if (text->has_value()) {
          found.text = std::move(*text);
          found.locked = false;
        }
      }
    }
    return found;
  }

  // After a write, the target must name that one item: items with the same
  // target but other attributes, or outside the default collection, go.
  static meterlo::Result<void, Failure> remove_others(const Keyring& keyring, const std::string& target,
                                                      const std::string& written) {
    auto query = attributes({{kTargetAttribute, &target}});
    auto found = keyring.search(query.get());
    if (!found) return fail(std::move(found).error());
    for (const std::string& path : found->unlocked) {
      if (path == written) continue;
      // A locked one cannot go without a prompt; the next write tries again.
      auto deleted = keyring.delete_item(path);
      if (!deleted) return fail(std::move(deleted).error());
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialBackend> secret_service_backend() {
  return std::make_shared<SecretServiceBackend>();
}

}  // namespace haspel
