// Outside Windows: a per-user 32-byte key, created on first use and kept only in the Secret
// Service (libsecret), and XChaCha20-Poly1305 over the plain text with the description as
// associated data. Blob: "PCV" + version 1, the 24-byte nonce, then the ciphertext.
#ifndef _WIN32
#include <libsecret/secret.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/utils/c_handle.h"
#include "credentials/protection.h"

namespace pictora {
namespace {

constexpr unsigned char kMagic[4] = {'P', 'C', 'V', 1};
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kKey = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

// A schema of one string attribute (names that live as long as the program).
SecretSchema one_attribute_schema(const char* name, const char* attribute) {
  SecretSchema s{};
  s.name = name;
  s.flags = SECRET_SCHEMA_NONE;
  s.attributes[0] = {attribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return s;
}

const SecretSchema* key_schema() {
  static const SecretSchema schema = one_attribute_schema("com.velmora.Pictora.CredentialKey", "purpose");
  return &schema;
}
constexpr const char* kPurpose = "credential-file-key";

// The self-test's keys, one per run, under a schema of their own so that no look-up of the
// user's key ever meets one.
const SecretSchema* check_schema() {
  static const SecretSchema schema = one_attribute_schema("com.velmora.Pictora.CheckKey", "run");
  return &schema;
}

using Error = c_ptr<GError, g_error_free>;
template <typename T>
using Object = c_ptr<T, g_object_unref>;

[[noreturn]] void unavailable() { throw ProtectionError(PROTECTION_UNAVAILABLE); }

// The default collection must exist and be unlocked; a look-up in a locked or missing keyring
// would otherwise look like "no key yet" and make a new key that opens nothing.
void require_unlocked_keyring() {
  GError* raw = nullptr;
  Object<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
  Error error(raw);
  if (!service || error) unavailable();
  raw = nullptr;
  Object<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  error.reset(raw);
  if (!collection || error || secret_collection_get_locked(collection.get())) unavailable();
}

SecureBytes key_from_text(const gchar* text) {
  SecureBytes key(kKey);
  std::size_t len = 0;
  if (sodium_base642bin(key.data(), kKey, text, std::strlen(text), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != kKey)
    throw ProtectionError(PROTECTION_FAILED);
  return key;
}

// The key stored under `schema` with `attribute` = `value`, or nothing when there is none; a
// look-up that fails throws ProtectionError with `on_error`.
std::optional<SecureBytes> stored_key(const SecretSchema* schema, const char* attribute, const char* value,
                                      const char* on_error) {
  GError* raw = nullptr;
  // secret_password_free wipes the text before releasing it.
  const c_ptr<gchar, secret_password_free> stored(
      secret_password_lookup_nonpageable_sync(schema, nullptr, &raw, attribute, value, nullptr));
  Error error(raw);
  if (error) throw ProtectionError(on_error);
  if (!stored) return std::nullopt;
  return key_from_text(stored.get());
}

// A new random key, stored in the default collection under `schema` with one attribute.
SecureBytes stored_new_key(const SecretSchema* schema, const char* label, const char* attribute, const char* value) {
  SecureBytes key(kKey);
  randombytes_buf(key.data(), kKey);
  SecureBytes text(sodium_base64_ENCODED_LEN(kKey, sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(reinterpret_cast<char*>(text.data()), text.size(), key.data(), kKey,
                    sodium_base64_VARIANT_ORIGINAL);
  GError* raw = nullptr;
  const gboolean ok =
      secret_password_store_sync(schema, SECRET_COLLECTION_DEFAULT, label, reinterpret_cast<const gchar*>(text.data()),
                                 nullptr, &raw, attribute, value, nullptr);
  Error error(raw);
  if (!ok || error) unavailable();
  return key;
}

SecureBytes user_key(bool create) {
  require_unlocked_keyring();
  if (std::optional<SecureBytes> key = stored_key(key_schema(), "purpose", kPurpose, PROTECTION_UNAVAILABLE))
    return std::move(*key);
  // No key: nothing protected with this keyring can be opened, and a first save makes one.
  if (!create) throw ProtectionError(PROTECTION_FAILED);
  return stored_new_key(key_schema(), "Pictora credential file key", "purpose", kPurpose);
}

SecureBytes sealed(std::string_view plain, const SecureBytes& key) {
  SecureBytes blob(sizeof kMagic + kNonce + plain.size() + kTag);
  std::memcpy(blob.data(), kMagic, sizeof kMagic);
  unsigned char* nonce = blob.data() + sizeof kMagic;
  randombytes_buf(nonce, kNonce);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonce, &written,
                                             reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                             reinterpret_cast<const unsigned char*>(PROTECTION_DESCRIPTION),
                                             std::strlen(PROTECTION_DESCRIPTION), nullptr, nonce, key.data());
  return blob;
}

SecureBytes opened(std::string_view blob, const SecureBytes& key) {
  if (blob.size() < sizeof kMagic + kNonce + kTag || std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0)
    throw ProtectionError(PROTECTION_FAILED);
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data()) + sizeof kMagic;
  const std::size_t cipher_len = blob.size() - sizeof kMagic - kNonce;
  SecureBytes plain(cipher_len - kTag);
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, nonce + kNonce, cipher_len,
                                                 reinterpret_cast<const unsigned char*>(PROTECTION_DESCRIPTION),
                                                 std::strlen(PROTECTION_DESCRIPTION), nonce, key.data()) != 0)
    throw ProtectionError(PROTECTION_FAILED);
  plain.shrink(static_cast<std::size_t>(plain_len));
  return plain;
}

class SecretServiceProtection final : public Protection {
 public:
  SecureBytes protect(std::string_view plain) override {
    if (sodium_init() < 0) unavailable();
    return sealed(plain, user_key(true));
  }
  SecureBytes unprotect(std::string_view blob) override {
    if (sodium_init() < 0) unavailable();
    return opened(blob, user_key(false));
  }
};

class ThrowawayProtection final : public Protection {
 public:
  ThrowawayProtection() {
    if (sodium_init() < 0) unavailable();
    require_unlocked_keyring();
    unsigned char id[12];
    randombytes_buf(id, sizeof id);
    char hex[sizeof id * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, id, sizeof id);
    run_ = hex;
    key_ = stored_new_key(check_schema(), "Pictora self-test key", "run", run_.c_str());
  }
  ~ThrowawayProtection() override {
    secret_password_clear_sync(check_schema(), nullptr, nullptr, "run", run_.c_str(), nullptr);
  }
  ThrowawayProtection(const ThrowawayProtection&) = delete;
  ThrowawayProtection& operator=(const ThrowawayProtection&) = delete;

  // Through the keyring, as a load would: the stored key must open what the new one sealed.
  SecureBytes protect(std::string_view plain) override { return sealed(plain, key_); }
  SecureBytes unprotect(std::string_view blob) override {
    const std::optional<SecureBytes> stored = stored_key(check_schema(), "run", run_.c_str(), PROTECTION_FAILED);
    if (!stored) throw ProtectionError(PROTECTION_FAILED);
    return opened(blob, *stored);
  }

 private:
  std::string run_;
  SecureBytes key_;
};

}  // namespace

Protection& platform_protection() {
  static SecretServiceProtection protection;
  return protection;
}

std::unique_ptr<Protection> throwaway_protection() { return std::make_unique<ThrowawayProtection>(); }

}  // namespace pictora
#endif
