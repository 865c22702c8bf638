#pragma once

// Secrets of the application (the configuration vault's document with its
// API keys) in the desktop's Secret Service (GNOME Keyring, KWallet) over
// D-Bus, through libsecret. An item is named by a service and an account.
//
// There is no fallback: without a Secret Service on the session bus every
// call refuses with PlatformError KeychainUnavailable and its sentence, and
// nothing is ever written to a file of our own. The calls talk to another
// process and may wait for it: call them from the worker pool, never from
// the main thread or an actor's strand.

#include <optional>
#include <string>
#include <string_view>

namespace quix::app {

class Keychain {
public:
    // The sentence of every call made without a Secret Service.
    static constexpr std::string_view unavailableMessage =
        "No keyring service is available. Start the desktop's keyring (for example GNOME Keyring) and try again; "
        "secrets are never stored elsewhere.";

    explicit Keychain(std::string service);

    // The secret of `account`, or none when there is no such item. Throws
    // PlatformError KeychainUnavailable, or KeychainFailed with the
    // service's reason.
    [[nodiscard]] std::optional<std::string> read(const std::string& account) const;

    // Stores `secret` for `account` in the default keyring, replacing an
    // earlier one; `label` is what keyring managers show. The secret is text
    // and may not hold a NUL character. Throws like read().
    void store(const std::string& account, const std::string& secret, const std::string& label) const;

    // Deletes the item of `account`; true when there was one. Throws like
    // read().
    bool remove(const std::string& account) const;

    [[nodiscard]] const std::string& service() const { return service_; }

private:
    std::string service_;
};

} // namespace quix::app
