/*
 * Implements Keychain over libsecret's synchronous Secret Service calls. Each operation connects
 * first, builds a fresh attribute table from the entry's service and account, and calls store,
 * lookup or clear with the shared schema. Any GError is turned into a KeychainError by
 * keychain_failure, which also frees it. unique_ptr wrappers release the attribute table, the
 * service reference and the secret value on every return path. Only make_secret_service_keychain
 * is visible outside this file.
 */
#include "secrets/secret_service_keychain.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "core/text.h"

namespace quorin {
namespace {

// The one place where libsecret's GError becomes text; frees the error.
KeychainError keychain_failure(GError* error, const char* fallback) {
  // Error text is made valid UTF-8 with lossy_utf8. The fallback is used when there is no error or
  // it has no message.
  std::string text = error != nullptr && error->message != nullptr ? lossy_utf8(error->message)
                                                                   : std::string(fallback);
  // The error is freed here, so a caller must not touch it after this call.
  if (error != nullptr) g_error_free(error);
  return KeychainError::failure(std::move(text));
}

// The schema is a function-local static, so the returned pointer stays valid for the whole
// process. The attribute list ends with a null name, which marks its end.
const SecretSchema* quorin_schema() {
  // Matching by attributes only keeps items readable whatever tool wrote them.
  static const SecretSchema schema = {"app.quorin.desktop.Password",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

Attributes attributes_of(const KeychainEntry& entry) {
  // Keys and values are both g_strdup copies, so the table frees both with g_free when the last
  // reference goes.
  Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(entry.service.c_str()));
  g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(entry.account.c_str()));
  return table;
}

// Drops the reference that secret_service_get_sync handed out.
struct ObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ServiceRef = std::unique_ptr<SecretService, ObjectDeleter>;

struct ValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValueRef = std::unique_ptr<SecretValue, ValueDeleter>;

// Talks to the Secret Service directly over D-Bus, never through libsecret's local file backend.
class SecretServiceKeychain final : public Keychain {
 public:
  KeychainResult<void> write_password(const KeychainEntry& entry,
                                      std::string_view password) override {
    auto service = connect();
    if (!service) return pass_error(service);
    Attributes attributes = attributes_of(entry);
    // Built from pointer and length, so the password need not be NUL-terminated and may contain
    // NUL bytes.
    ValueRef value(
        secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
    // Readable label only, e.g. "app.quorin.desktop.other quorin_api_token"; lookups match by
    // attributes, not by label.
    const std::string label = entry.service + " " + entry.account;
    GError* error = nullptr;
    const gboolean stored =
        secret_service_store_sync(service->get(), quorin_schema(), attributes.get(),
                                  SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                  /*cancellable=*/nullptr, &error);
    // A false return is a failure; the text comes from the GError, or the fallback when none was
    // set.
    if (!stored) return std::unexpected(keychain_failure(error, "The keychain refused the item."));
    return {};
  }

  KeychainResult<std::string> read_password(const KeychainEntry& entry) override {
    auto service = connect();
    if (!service) return pass_error(service);
    Attributes attributes = attributes_of(entry);
    GError* error = nullptr;
    ValueRef value(secret_service_lookup_sync(service->get(), quorin_schema(), attributes.get(),
                                              /*cancellable=*/nullptr, &error));
    // A null value can mean "not found" or "failed". Only the GError tells them apart, so it is
    // checked before the null test.
    if (error != nullptr) return std::unexpected(keychain_failure(error, ""));
    if (!value) return std::unexpected(KeychainError::missing());
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    // The length from secret_value_get is used, so embedded NUL bytes are kept; a null data
    // pointer gives an empty string.
    std::string text(data != nullptr ? data : "", data != nullptr ? length : 0);
    if (!is_valid_utf8(text)) {
      return std::unexpected(KeychainError::failure("The stored password is not valid UTF-8."));
    }
    return text;
  }

  KeychainResult<void> delete_password(const KeychainEntry& entry) override {
    auto service = connect();
    if (!service) return pass_error(service);
    Attributes attributes = attributes_of(entry);
    GError* error = nullptr;
    const gboolean removed = secret_service_clear_sync(service->get(), quorin_schema(),
                                                       attributes.get(), nullptr, &error);
    // The error is checked first: clear returns FALSE both on failure and when nothing matched,
    // and only the latter is missing.
    if (error != nullptr) return std::unexpected(keychain_failure(error, ""));
    if (!removed) return std::unexpected(KeychainError::missing());
    return {};
  }

 private:
  // libsecret keeps one proxy per process; a failed connection is retried by the next call.
  static KeychainResult<ServiceRef> connect() {
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, /*cancellable=*/nullptr, &error);
    // On a null service the GError carries the connection error text; the fallback covers a
    // missing message.
    if (service == nullptr) {
      return std::unexpected(keychain_failure(error, "The Secret Service is not available."));
    }
    // A service can come back with an error set as well; the error is freed and the service is
    // used.
    if (error != nullptr) g_error_free(error);
    return ServiceRef(service);
  }
};

}  // namespace

// Each call makes a new object. The object holds no state, so instances behave alike.
std::shared_ptr<Keychain> make_secret_service_keychain() {
  return std::make_shared<SecretServiceKeychain>();
}

}  // namespace quorin
