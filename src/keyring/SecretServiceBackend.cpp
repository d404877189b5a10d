#include "keyring/CredentialBackend.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstring>
#include <libsecret/secret.h>
#include <optional>

namespace halvane {

namespace {

std::atomic<quint64> callsTotal = 0;
std::atomic<quint64> callsOnGuiThread = 0;

// Items are keyed by service and account alone (the schema name is not
// matched), so an item that any standard tool stores with the same two
// attributes is the same item, as with a generic password elsewhere.
const SecretSchema* tokenSchema()
{
    static const SecretSchema schema = {
        "org.halvane.Desktop.Token",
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
        nullptr,
    };
    return &schema;
}

struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectDeleter>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectDeleter>;
struct VariantDeleter {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// KWallet's Secret Service sets up the session's key exchange with QCA; without
// QCA's OpenSSL plugin (package libqca-qt5-2-plugins) every secret that would
// travel fails with its own words for it, which is all there is to go on.
bool isMissingEncryptionPlugin(const GError* error)
{
    const QByteArray message(error->message ? error->message : "");
    return message.contains("libqca-ossl") || message.contains("createDLGroup failed");
}

KeyringState classify(const GError* error)
{
    if (isMissingEncryptionPlugin(error))
        return KeyringState::noEncryption;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return KeyringState::locked;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT)
        return KeyringState::noDefaultCollection;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
            return KeyringState::serviceUnavailable;
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
            return KeyringState::notAnswering;
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
            return KeyringState::denied;
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
            // An alias that names a collection which is not there.
            return KeyringState::noDefaultCollection;
        default:
            break;
        }
    }
    if (error->domain == G_IO_ERROR) {
        // Our own deadline cancels; D-Bus gives up on its own after 25 s.
        if (error->code == G_IO_ERROR_CANCELLED || error->code == G_IO_ERROR_TIMED_OUT)
            return KeyringState::notAnswering;
        // No session bus at all (nothing to autolaunch without a display), or
        // the bus socket is gone.
        return KeyringState::serviceUnavailable;
    }
    return KeyringState::other;
}

// libsecret's half of a session's key exchange drops leading zero bytes, and
// so does its shared secret: about one new session in 256 either offers a
// key a byte short, which KWallet refuses (InvalidArgs, "Client public key
// size is invalid"), or derives another key than the service does, and the
// secret cannot be decrypted ("Received invalid secret"). gnome-keyring
// takes both. Nothing was read or written then, and a new connection opens
// a new session with new keys: the call is made once more on one.
bool isSessionKeyMismatch(const GError* error)
{
    return (error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_INVALID_ARGS)
           || (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_PROTOCOL);
}

CredentialResult failure(const GError* error)
{
    return {false, qint32(error->code), classify(error), QString::fromUtf8(error->message)};
}

CredentialResult failure(KeyringState state, const QString& detail)
{
    return {false, -1, state, detail};
}

// Without a session: the session's key exchange (and the crypto library
// behind it) is only needed once a secret travels, and libsecret opens it
// then by itself.
ServicePtr connectService(const CredentialCancellation& cancel, CredentialResult& result)
{
    GError* rawError = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancel.gCancellable(), &rawError);
    ErrorPtr error(rawError);
    if (!service)
        result = error ? failure(error.get()) : failure(KeyringState::serviceUnavailable, {});
    return ServicePtr(service);
}

// The collection new items go to, or why there is none to use.
CollectionPtr defaultCollection(SecretService* service, const CredentialCancellation& cancel, CredentialResult& result)
{
    GError* rawError = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel.gCancellable(), &rawError);
    ErrorPtr error(rawError);
    if (error)
        result = failure(error.get());
    else if (!collection)
        result = failure(KeyringState::noDefaultCollection, QStringLiteral("No default collection."));
    return CollectionPtr(collection);
}

// One method call to the service, on libsecret's own connection: the reply,
// or why there is none.
VariantPtr callService(SecretService* service, const gchar* objectPath, const gchar* interface, const gchar* method,
                       GVariant* arguments, const GVariantType* replyType, const CredentialCancellation& cancel,
                       KeyringState& failed)
{
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GError* rawError = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
                                                  objectPath, interface, method, arguments, replyType,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, cancel.gCancellable(), &rawError);
    ErrorPtr error(rawError);
    if (!reply)
        failed = error ? classify(error.get()) : KeyringState::other;
    return VariantPtr(reply);
}

// The default collection's lock, asked of the service in two calls: a
// collection object would also fetch its other properties and subscribe to
// its signals, and the launch's first screen waits for this answer.
KeyringState defaultCollectionState(SecretService* service, const CredentialCancellation& cancel)
{
    KeyringState failed = KeyringState::other;
    const VariantPtr alias = callService(
        service, g_dbus_proxy_get_object_path(G_DBUS_PROXY(service)), "org.freedesktop.Secret.Service", "ReadAlias",
        g_variant_new("(s)", SECRET_COLLECTION_DEFAULT), G_VARIANT_TYPE("(o)"), cancel, failed);
    if (!alias)
        return failed;
    const gchar* path = nullptr;
    g_variant_get(alias.get(), "(&o)", &path);
    // "/": the alias names no collection.
    if (std::strcmp(path, "/") == 0)
        return KeyringState::noDefaultCollection;
    const VariantPtr reply = callService(service, path, "org.freedesktop.DBus.Properties", "Get",
                                         g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                         G_VARIANT_TYPE("(v)"), cancel, failed);
    if (!reply)
        return failed;
    GVariant* rawLocked = nullptr;
    g_variant_get(reply.get(), "(v)", &rawLocked);
    const VariantPtr locked(rawLocked);
    if (!g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN))
        return KeyringState::other;
    return g_variant_get_boolean(locked.get()) ? KeyringState::locked : KeyringState::available;
}

// The service and the collection new items go to, or why they cannot be had.
struct DefaultCollection {
    ServicePtr service;
    CollectionPtr collection;
};

DefaultCollection openDefaultCollection(const CredentialCancellation& cancel, CredentialResult& result)
{
    DefaultCollection opened;
    opened.service = connectService(cancel, result);
    if (opened.service)
        opened.collection = defaultCollection(opened.service.get(), cancel, result);
    return opened;
}

KeyringState stateOf(const CredentialRead& read)
{
    return read.value ? KeyringState::available : read.state;
}

KeyringState stateOf(const CredentialResult& result)
{
    return result.ok ? KeyringState::available : result.state;
}

// A daemon that went away (killed, then replaced by a new one) leaves
// libsecret's shared connection bound to it, and every later call fails as
// if no service ran, even once a new daemon owns the name. Such a failure
// drops the shared connection, and the call is made once more on a fresh one;
// so is a call whose session's keys did not match (the call sets the flag it
// is given).
template <typename Call>
auto withFreshConnectionOnLoss(const CredentialCancellation& cancel, Call call)
{
    bool keyMismatch = false;
    auto result = call(keyMismatch);
    if ((stateOf(result) != KeyringState::serviceUnavailable && !keyMismatch) || cancel.isCancelled())
        return result;
    secret_service_disconnect();
    return call(keyMismatch);
}

class SecretServiceBackend : public CredentialBackend {
public:
    using CredentialBackend::CredentialBackend;

    CredentialRead read(const QString& service, const QString& account, const CredentialCancellation& cancel) override
    {
        noteCredentialCall();
        return withFreshConnectionOnLoss(
            cancel, [&](bool& keyMismatch) { return readOnce(service, account, cancel, keyMismatch); });
    }

    CredentialResult add(const QString& service, const QString& account, const QString& label, const QByteArray& value,
                         const CredentialCancellation& cancel) override
    {
        noteCredentialCall();
        return withFreshConnectionOnLoss(
            cancel, [&](bool& keyMismatch) { return addOnce(service, account, label, value, cancel, keyMismatch); });
    }

    CredentialResult remove(const QString& service, const QString& account,
                            const CredentialCancellation& cancel) override
    {
        noteCredentialCall();
        return withFreshConnectionOnLoss(cancel, [&](bool&) { return removeOnce(service, account, cancel); });
    }

    CredentialResult unlockDefault(const CredentialCancellation& cancel) override
    {
        noteCredentialCall();
        return withFreshConnectionOnLoss(cancel, [&](bool&) { return unlockOnce(cancel); });
    }

    // The bus connection, libsecret's service object and GLib's types behind
    // them: most of what the first call costs, and none of it a secret.
    void prepare(const CredentialCancellation& cancel) override
    {
        CredentialResult ignored;
        connectService(cancel, ignored);
    }

private:
    static CredentialRead readOnce(const QString& service, const QString& account, const CredentialCancellation& cancel,
                                   bool& keyMismatch)
    {
        CredentialResult connected;
        const ServicePtr secretService = connectService(cancel, connected);
        if (!secretService)
            return {std::nullopt, connected.state};

        const QByteArray serviceUtf8 = service.toUtf8();
        const QByteArray accountUtf8 = account.toUtf8();
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, gpointer("service"), gpointer(serviceUtf8.constData()));
        g_hash_table_insert(attributes, gpointer("account"), gpointer(accountUtf8.constData()));

        // No SECRET_SEARCH_UNLOCK: unlocking is the user's choice, asked for
        // only when they start a sign-in.
        GError* rawError = nullptr;
        GList* items = secret_service_search_sync(secretService.get(), tokenSchema(), attributes, SECRET_SEARCH_NONE,
                                                  cancel.gCancellable(), &rawError);
        ErrorPtr error(rawError);
        g_hash_table_unref(attributes);
        if (error)
            return {std::nullopt, classify(error.get())};

        CredentialRead result;
        bool sawLocked = false;
        std::optional<KeyringState> loadFailed;
        for (GList* it = items; it && !result.value && !loadFailed; it = it->next) {
            auto* item = static_cast<SecretItem*>(it->data);
            if (secret_item_get_locked(item)) {
                sawLocked = true;
                continue;
            }
            // Only an item that is there and unlocked needs the session.
            GError* rawLoadError = nullptr;
            const gboolean loaded = secret_item_load_secret_sync(item, cancel.gCancellable(), &rawLoadError);
            ErrorPtr loadError(rawLoadError);
            if (!loaded) {
                keyMismatch = loadError && isSessionKeyMismatch(loadError.get());
                loadFailed = loadError ? classify(loadError.get()) : KeyringState::other;
                break;
            }
            if (SecretValue* value = secret_item_get_secret(item)) {
                gsize length = 0;
                const gchar* data = secret_value_get(value, &length);
                result.value = QByteArray(data, qsizetype(length));
                secret_value_unref(value);
            }
        }
        g_list_free_full(items, g_object_unref);
        if (loadFailed)
            return {std::nullopt, *loadFailed};
        if (result.value)
            return result;
        if (sawLocked)
            return {std::nullopt, KeyringState::locked};
        // Absent: say also whether a sign-in could be kept at all.
        return {std::nullopt, defaultCollectionState(secretService.get(), cancel)};
    }

    static CredentialResult addOnce(const QString& service, const QString& account, const QString& label,
                                    const QByteArray& value, const CredentialCancellation& cancel, bool& keyMismatch)
    {
        // Storing into a locked collection, or into a default collection the
        // service would first create, makes the daemon ask the user for a
        // password in the middle of the store: refuse and say so instead.
        CredentialResult result;
        const DefaultCollection opened = openDefaultCollection(cancel, result);
        if (!opened.collection)
            return result;
        if (secret_collection_get_locked(opened.collection.get()))
            return {false, qint32(SECRET_ERROR_IS_LOCKED), KeyringState::locked,
                    QStringLiteral("The default collection is locked.")};

        SecretValue* secret = secret_value_new(value.constData(), gssize(value.size()), "text/plain");
        GError* rawError = nullptr;
        const gboolean stored = secret_password_store_binary_sync(
            tokenSchema(), SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), secret, cancel.gCancellable(),
            &rawError, "service", service.toUtf8().constData(), "account", account.toUtf8().constData(), nullptr);
        ErrorPtr error(rawError);
        secret_value_unref(secret);
        if (!stored) {
            if (error) {
                keyMismatch = isSessionKeyMismatch(error.get());
                return failure(error.get());
            }
            return failure(KeyringState::other, QStringLiteral("The item was not stored."));
        }
        return {};
    }

    static CredentialResult removeOnce(const QString& service, const QString& account,
                                       const CredentialCancellation& cancel)
    {
        GError* rawError = nullptr;
        secret_password_clear_sync(tokenSchema(), cancel.gCancellable(), &rawError, "service",
                                   service.toUtf8().constData(), "account", account.toUtf8().constData(), nullptr);
        ErrorPtr error(rawError);
        if (error)
            return failure(error.get());
        return {};
    }

    static CredentialResult unlockOnce(const CredentialCancellation& cancel)
    {
        CredentialResult result;
        const DefaultCollection opened = openDefaultCollection(cancel, result);
        if (!opened.collection)
            return result;
        SecretService* secretService = opened.service.get();
        SecretCollection* collection = opened.collection.get();
        if (!secret_collection_get_locked(collection))
            return {};
        GList* objects = g_list_append(nullptr, collection);
        GError* rawError = nullptr;
        secret_service_unlock_sync(secretService, objects, cancel.gCancellable(), nullptr, &rawError);
        ErrorPtr error(rawError);
        g_list_free(objects);
        if (error)
            return failure(error.get());
        // A dismissed prompt is no error: the collection simply stays locked.
        if (defaultCollectionState(secretService, cancel) == KeyringState::locked)
            return {false, qint32(SECRET_ERROR_IS_LOCKED), KeyringState::locked,
                    QStringLiteral("The collection was not unlocked.")};
        return {};
    }
};

} // namespace

CredentialCancellation::CredentialCancellation()
    : m_cancellable(g_cancellable_new())
{
}

CredentialCancellation::~CredentialCancellation()
{
    g_object_unref(m_cancellable);
}

void CredentialCancellation::cancel()
{
    g_cancellable_cancel(m_cancellable);
}

bool CredentialCancellation::isCancelled() const
{
    return g_cancellable_is_cancelled(m_cancellable);
}

std::shared_ptr<CredentialBackend> makeSecretServiceBackend(std::chrono::milliseconds callDeadline)
{
    return std::make_shared<SecretServiceBackend>(callDeadline);
}

void noteCredentialCall()
{
    ++callsTotal;
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        ++callsOnGuiThread;
}

CredentialCallCounts credentialCallCounts()
{
    return {callsTotal.load(), callsOnGuiThread.load()};
}

} // namespace halvane
