/*
 * Keeps credentials in the desktop's Secret Service through libsecret, with blocking calls. Each
 * operation names an item by its service and account attributes. Reading and adding first obtain
 * the service proxy, then look at lock state so that neither starts an unlock prompt. A failed add
 * travels back as a result built by failure() and classify(), while a failed read is just an
 * absent value and a failed removal is dropped.
 */
#include "session/CredentialBackend.h"

#include <libsecret/secret.h>

namespace halvane {

namespace {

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
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// Frees a GError at scope end, so the early returns below need no cleanup of their own for it.
struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// Needs a non-null error. Whatever matches no rule below comes out as "other".
CredentialFailure classify(const GError* error)
{
    // Domain and code are tested together because GLib code numbers are unique only within their
    // domain.
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return CredentialFailure::locked;
    // Failures to reach, start or stay connected to the bus or its service count as
    // "serviceUnavailable"; refusals count as "denied". Other D-Bus codes, such as a timeout,
    // leave the switch and end as "other".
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
            return CredentialFailure::serviceUnavailable;
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
            return CredentialFailure::denied;
        default:
            break;
        }
    }
    if (error->domain == G_IO_ERROR) {
        // No session bus at all (nothing to autolaunch without a display), or
        // the bus socket is gone.
        if (error->code == G_IO_ERROR_CANCELLED)
            return CredentialFailure::denied;
        return CredentialFailure::serviceUnavailable;
    }
    return CredentialFailure::other;
}

CredentialWriteResult failure(const GError* error)
{
    // The message is copied into a QString, so the result outlives the GError.
    return {false, qint32(error->code), classify(error), QString::fromUtf8(error->message)};
}

class SecretServiceBackend : public CredentialBackend {
public:
    std::optional<QByteArray> read(const QString& service, const QString& account) override
    {
        GError* rawError = nullptr;
        SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &rawError);
        ErrorPtr error(rawError);
        if (!secretService)
            return std::nullopt;

        // The hash table stores bare pointers and copies nothing, so these arrays must live until
        // the search has returned.
        const QByteArray serviceUtf8 = service.toUtf8();
        const QByteArray accountUtf8 = account.toUtf8();
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, gpointer("service"), gpointer(serviceUtf8.constData()));
        g_hash_table_insert(attributes, gpointer("account"), gpointer(accountUtf8.constData()));

        // No SECRET_SEARCH_UNLOCK: a locked keyring must not pop a prompt and
        // block the window; its items simply read as absent.
        rawError = nullptr;
        GList* items = secret_service_search_sync(secretService, tokenSchema(), attributes,
                                                  SECRET_SEARCH_LOAD_SECRETS, nullptr, &rawError);
        // Takes over the search's error, or null on success. An error leaves the list null, so the
        // loop is skipped and nothing is returned.
        error.reset(rawError);
        g_hash_table_unref(attributes);

        std::optional<QByteArray> result;
        // Stops at the first unlocked item whose secret was loaded; with two matches, one locked
        // and one open, the open one is returned.
        for (GList* it = items; it && !result; it = it->next) {
            auto* item = static_cast<SecretItem*>(it->data);
            if (secret_item_get_locked(item))
                continue;
            if (SecretValue* value = secret_item_get_secret(item)) {
                gsize length = 0;
                const gchar* data = secret_value_get(value, &length);
                // Copied by length before the unref releases the buffer, so zero bytes in the
                // value survive.
                result = QByteArray(data, qsizetype(length));
                secret_value_unref(value);
            }
        }
        // Frees the list together with the reference held on each item.
        g_list_free_full(items, g_object_unref);
        g_object_unref(secretService);
        return result;
    }

    CredentialWriteResult add(const QString& service, const QString& account, const QString& label,
                              const QByteArray& value) override
    {
        GError* rawError = nullptr;
        SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &rawError);
        ErrorPtr error(rawError);
        if (!secretService)
            return failure(error.get());

        // Storing into a locked collection would start an unlock prompt and
        // hold the window until it is answered; say so instead.
        rawError = nullptr;
        SecretCollection* collection = secret_collection_for_alias_sync(
            secretService, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &rawError);
        error.reset(rawError);
        // Without a collection, whether from an error or because no default is set, the code goes
        // on and lets the store call report the outcome.
        if (collection) {
            const bool locked = secret_collection_get_locked(collection);
            g_object_unref(collection);
            if (locked) {
                g_object_unref(secretService);
                // Built by hand, as no GError exists here; it carries the same failure kind that
                // classify() gives for a locked error.
                return {false, qint32(SECRET_ERROR_IS_LOCKED), CredentialFailure::locked,
                        QStringLiteral("The default keyring is locked.")};
            }
        }
        g_object_unref(secretService);

        // The explicit length keeps the value binary-safe; libsecret makes its own copy.
        SecretValue* secret = secret_value_new(value.constData(), gssize(value.size()), "text/plain");
        rawError = nullptr;
        // The attributes are name and value pairs closed by a null pointer. The temporary UTF-8
        // arrays last until the end of this full expression, which covers the blocking call.
        const gboolean stored = secret_password_store_binary_sync(
            tokenSchema(), SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), secret, nullptr, &rawError,
            "service", service.toUtf8().constData(), "account", account.toUtf8().constData(), nullptr);
        error.reset(rawError);
        secret_value_unref(secret);
        if (!stored) {
            if (error)
                return failure(error.get());
            // The store can fail without setting an error, and failure() would dereference null,
            // hence a fixed result with status -1.
            return {false, -1, CredentialFailure::other, QStringLiteral("The item was not stored.")};
        }
        return {};
    }

    void remove(const QString& service, const QString& account) override
    {
        GError* rawError = nullptr;
        // Clears by the same two attributes that add() writes. The returned flag is ignored, so a
        // missing item and a failure look alike to the caller.
        secret_password_clear_sync(tokenSchema(), nullptr, &rawError, "service", service.toUtf8().constData(),
                                   "account", account.toUtf8().constData(), nullptr);
        // Owns the error only to free it.
        ErrorPtr error(rawError);
    }
};

} // namespace

std::shared_ptr<CredentialBackend> makeSecretServiceBackend()
{
    return std::make_shared<SecretServiceBackend>();
}

} // namespace halvane
