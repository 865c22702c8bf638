#include "Platform/Foundation/Keychain.h"

#include "Platform/Base/PlatformError.h"

#include <libsecret/secret.h>

#include <memory>

namespace quix::app {

namespace {

// Items carry these two attributes; the schema's name keeps them apart from
// other programs' items.
const SecretSchema* schema()
{
    static const SecretSchema value = {
        "com.corvane.QuixApp.Secret",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct HashDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Whether an error says that no Secret Service could be reached at all: no
// session bus, or nobody owning the service's name on it.
bool isUnreachable(const GError* error)
{
    if (error->domain == G_DBUS_ERROR) {
        return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER
            || error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND
            || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED || error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED
            || error->code == G_DBUS_ERROR_DISCONNECTED || error->code == G_DBUS_ERROR_FILE_NOT_FOUND;
    }
    return error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR;
}

[[noreturn]] void fail(GError* raw)
{
    std::unique_ptr<GError, ErrorDeleter> error(raw);
    if (!error || isUnreachable(error.get()))
        throw PlatformError(PlatformError::Kind::KeychainUnavailable, std::string(Keychain::unavailableMessage));
    throw PlatformError(PlatformError::Kind::KeychainFailed,
        std::string("The keyring refused the request: ") + error->message);
}

void refuseNul(std::string_view text, const char* what)
{
    if (text.find('\0') != std::string_view::npos)
        throw PlatformError(PlatformError::Kind::KeychainFailed, std::string("The keychain ") + what + " holds a NUL character.");
}

std::unique_ptr<GHashTable, HashDeleter> attributes(const std::string& service, const std::string& account)
{
    refuseNul(service, "service name");
    refuseNul(account, "account name");
    std::unique_ptr<GHashTable, HashDeleter> table(g_hash_table_new(g_str_hash, g_str_equal));
    // The table borrows the texts; they outlive each call that uses it.
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
}

// The Secret Service itself, never libsecret's file backend: secrets go to
// the keyring or nowhere.
std::unique_ptr<SecretService, ObjectDeleter> connect()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service)
        fail(error);
    return std::unique_ptr<SecretService, ObjectDeleter>(service);
}

} // namespace

Keychain::Keychain(std::string service)
    : service_(std::move(service))
{
}

std::optional<std::string> Keychain::read(const std::string& account) const
{
    auto table = attributes(service_, account);
    auto service = connect();
    GError* error = nullptr;
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_service_lookup_sync(service.get(), schema(), table.get(), nullptr, &error));
    if (error)
        fail(error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
}

void Keychain::store(const std::string& account, const std::string& secret, const std::string& label) const
{
    refuseNul(secret, "secret");
    refuseNul(label, "label");
    auto table = attributes(service_, account);
    auto service = connect();
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* error = nullptr;
    if (!secret_service_store_sync(service.get(), schema(), table.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
            value.get(), nullptr, &error))
        fail(error);
}

bool Keychain::remove(const std::string& account) const
{
    auto table = attributes(service_, account);
    auto service = connect();
    GError* error = nullptr;
    const bool removed = secret_service_clear_sync(service.get(), schema(), table.get(), nullptr, &error);
    if (error)
        fail(error);
    return removed;
}

} // namespace quix::app
