// Items in the Secret Service (GNOME Keyring, KeePassXC...) through libsecret,
// under the attributes "service" and "account", so that any client, such as
// secret-tool, finds them by the same two names.
#include <libsecret/secret.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/secrets/secret_store.hpp"

namespace valtric::platform::secrets {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr int kBusCallMilliseconds = 2000;

// Built on first use, and later calls return the same address. Zero-initialising leaves the
// attribute after the two names null, which ends the list for libsecret. With
// SECRET_SCHEMA_DONT_MATCH_NAME a search compares attributes alone, so items stored under another
// schema name match too.
const SecretSchema* schema() {
  static const SecretSchema made = [] {
    SecretSchema s{};
    s.name = "dev.valtric.GenericPassword";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &made;
}

// Whether a session bus is there to ask without starting one: GLib would
// otherwise try to launch a bus of its own.
bool sessionBusKnown() {
  // An address that is set but empty counts as unset, and the socket check below decides instead.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
    return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat seen {};
  // Only an absolute folder is tried: "/run/user/1000" leads to "/run/user/1000/bus", which must
  // exist and be a socket rather than a plain file.
  return runtime != nullptr && *runtime == '/' && ::stat((std::string(runtime) + "/bus").c_str(), &seen) == 0 &&
         S_ISSOCK(seen.st_mode);
}

// Whether a Secret Service runs now; one that would only be started on demand
// does not count, since starting it may wait on a prompt nobody sees.
bool secretServiceRunning() {
  if (!sessionBusKnown()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // The bus itself answers NameHasOwner, so asking does not start the service. A timeout after
  // 2000 ms or another failure leaves `reply` null and `owned` FALSE, which reads as not running.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, kBusCallMilliseconds, nullptr, &error);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned;
}

// Takes ownership of `error`, which must not be null, and reads its domain and code before freeing
// it. A locked item gets a status of its own; other failures become kSecretNotAvailable.
std::int32_t statusOf(GError* error) {
  const bool locked = error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
  g_error_free(error);
  return locked ? kSecretInteractionNotAllowed : kSecretNotAvailable;
}

// The item's attributes; the table borrows the texts.
GHashTable* attributesOf(const SecretQuery& item) {
  // Without free functions, dropping the table leaves the strings alone, so `item` must outlive
  // it. The caller releases the table.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(item.service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(item.account.c_str()));
  return table;
}

// The explicit length keeps data with zero bytes inside whole. The caller owns the returned
// reference.
SecretValue* valueOf(const std::vector<std::uint8_t>& data) {
  return secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                          "application/octet-stream");
}

class SecretServiceStore final : public SecretStore {
 public:
  // Takes over the caller's reference to `service`, which the destructor drops. Copies are deleted
  // because two stores would drop the same reference.
  explicit SecretServiceStore(SecretService* service) : service_(service) {}
  ~SecretServiceStore() override { g_object_unref(service_); }
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  std::int32_t find(const SecretQuery& item, std::vector<std::uint8_t>& data) override {
    return withItem(item, [&](::SecretItem* found) -> std::int32_t {
      SecretValue* value = secret_item_get_secret(found);
      if (value == nullptr) return kSecretInteractionNotAllowed;  // still locked
      gsize length = 0;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
      // The bytes belong to `value`, so they are copied out before it is released; whatever `data`
      // held before is replaced.
      data.assign(bytes, bytes + length);
      secret_value_unref(value);
      return kSecretSuccess;
    });
  }

  std::int32_t add(const SecretQuery& item, const std::string& label, const std::vector<std::uint8_t>& data) override {
    // libsecret's store call overwrites an item with the same attributes, so this search is what
    // keeps add from replacing one. Any answer but kSecretItemNotFound, a failed search included,
    // ends the call before anything is written.
    const std::int32_t existing = withItem(item, [](::SecretItem*) -> std::int32_t { return kSecretDuplicateItem; });
    if (existing != kSecretItemNotFound) return existing;
    GHashTable* attributes = attributesOf(item);
    SecretValue* value = valueOf(data);
    GError* error = nullptr;
    const gboolean stored = secret_service_store_sync(service_, schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    return stored ? kSecretSuccess : statusOf(error);
  }

  std::int32_t update(const SecretQuery& item, const std::vector<std::uint8_t>& data) override {
    return withItem(item, [&](::SecretItem* found) -> std::int32_t {
      SecretValue* value = valueOf(data);
      GError* error = nullptr;
      const gboolean set = secret_item_set_secret_sync(found, value, nullptr, &error);
      secret_value_unref(value);
      return set ? kSecretSuccess : statusOf(error);
    });
  }

 private:
  // Runs `use` on the first item with the two names, unlocked and with its
  // secret loaded; kSecretItemNotFound when there is none.
  template <class Use>
  std::int32_t withItem(const SecretQuery& item, Use&& use) {
    GHashTable* attributes = attributesOf(item);
    GError* error = nullptr;
    GList* found = secret_service_search_sync(service_, schema(), attributes,
                                              SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &error);
    g_hash_table_unref(attributes);
    // Tested before the list, because a failed search also gives a null list and would otherwise
    // be reported as kSecretItemNotFound.
    if (error != nullptr) return statusOf(error);
    const std::int32_t status =
        found == nullptr ? std::int32_t{kSecretItemNotFound} : use(static_cast<::SecretItem*>(found->data));
    // The list holds the reference to the item that `use` works on, so it is freed only after
    // `use` has returned. An empty list is fine here.
    g_list_free_full(found, g_object_unref);
    return status;
  }

  SecretService* service_;
};

}  // namespace

std::unique_ptr<SecretStore> secretServiceStore() {
  // Asked first, because connecting to the service by its bus name could start it. Null means
  // there is no service to use, whether it is not running or the connection failed.
  if (!secretServiceRunning()) return nullptr;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  return std::make_unique<SecretServiceStore>(service);
}

}  // namespace valtric::platform::secrets
