#pragma once
// The keychain of the product: the freedesktop Secret Service (gnome-keyring, KWallet, ...)
// through libsecret, always over D-Bus. Items carry the attributes "service" and "account" and
// their password as UTF-8 text. When no Secret Service can be reached every operation fails
// with the D-Bus error text; there is no fallback store.

#include <memory>

#include "secrets/keychain.h"

namespace quorin {

std::shared_ptr<Keychain> make_secret_service_keychain();

}  // namespace quorin
