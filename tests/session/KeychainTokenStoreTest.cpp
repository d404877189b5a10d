// Runs against the real Secret Service of the test session (gnome-keyring on
// a private bus). The failure cases run in child processes with a bus of
// their own: one with no keyring service at all, one whose keyring is locked.
#include "session/KeychainTokenStore.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <libsecret/secret.h>

#include <cmath>

using namespace halvane;

namespace {

// Checks that KeychainTokenStore saves, reads, replaces and clears items found by their service
// and account attributes, and that an unusable keyring gives a typed error on save and no value on
// read. The same binary plays two parts: main() runs the Qt Test slots or, given one of two flags,
// runFailureChild(), whose exit code carries the verdict back to the slot that launched it. The
// slots share one keyring, so init() empties it before each of them. The schema here lets
// invalidUtf8ReadsAsNothing() write an item through libsecret directly.
const SecretSchema* rawSchema()
{
    // Static because callers get a pointer to it. The entry with a null name ends the attribute
    // list.
    static const SecretSchema schema = {
        "org.halvane.Desktop.Token", SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Expectation of a child run: save fails with this failure, and reads give nothing.
int runFailureChild(CredentialFailure expected, const QString& expectedWords)
{
    if (expected == CredentialFailure::locked) {
        QDBusInterface service(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                               QStringLiteral("org.freedesktop.Secret.Service"));
        // Lock wants object paths, so the default collection's path is looked up through its alias
        // first.
        QDBusReply<QDBusObjectPath> alias = service.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
        if (!alias.isValid())
            return 10;
        // Store one item first, so the locked read has something it must not return.
        KeychainTokenStore::save(QStringLiteral("before-lock"), KeychainTokenStore::idToken);
        QDBusMessage lock = service.call(QStringLiteral("Lock"),
                                         QVariant::fromValue(QList<QDBusObjectPath>{alias.value()}));
        if (lock.type() == QDBusMessage::ErrorMessage)
            return 11;
    }
    // With the locked keyring this item does exist, so an empty result shows that the lock
    // withheld it, not that it was missing.
    if (KeychainTokenStore::read(KeychainTokenStore::idToken))
        return 12;
    try {
        KeychainTokenStore::save(QStringLiteral("value"), KeychainTokenStore::accessToken);
        // Reached only if save() returned normally, which is itself a failure in both child modes.
        return 13;
    } catch (const KeychainError& error) {
        if (error.failure() != expected)
            return 14;
        if (!error.localizedDescription().contains(expectedWords)) {
            // Prints the actual text, because exit code 15 alone would not show how the wording
            // differs.
            qWarning("%s", qPrintable(error.localizedDescription()));
            return 15;
        }
    }
    // An exception from either call would leave main() uncaught and end the child abnormally; a
    // hang would run into the parent's 60-second wait.
    KeychainTokenStore::deleteItem(KeychainTokenStore::idToken); // must not throw or hang
    KeychainTokenStore::clearAll();
    return 0;
}

} // namespace

class KeychainTokenStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each slot and again before each data row, so no case sees items
    // left by the one before.
    void init() { KeychainTokenStore::clearAll(); }
    // init() only cleans up ahead of a test, so the last one's items need this.
    void cleanupTestCase() { KeychainTokenStore::clearAll(); }

    void missingItemReadsAsNothing()
    {
        QVERIFY(!KeychainTokenStore::read(KeychainTokenStore::idToken));
        KeychainTokenStore::deleteItem(KeychainTokenStore::refreshToken); // silent
    }

    void saveReadReplaceAndEmptyValue()
    {
        KeychainTokenStore::save(QStringLiteral("abc"), KeychainTokenStore::idToken);
        QCOMPARE(KeychainTokenStore::read(KeychainTokenStore::idToken), std::optional(QStringLiteral("abc")));
        // Saves over "abc" with a two-byte and a four-byte UTF-8 character, covering replacement
        // and encoding in one step.
        KeychainTokenStore::save(QStringLiteral("d\u00e9f \U0001F512"), KeychainTokenStore::idToken);
        QCOMPARE(KeychainTokenStore::read(KeychainTokenStore::idToken),
                 std::optional(QStringLiteral("d\u00e9f \U0001F512")));
        // Reading back the new value would not reveal a stale duplicate; counting the listed
        // accounts does.
        QCOMPARE(test::keyringAccountsListedBySecretTool().count(QStringLiteral("id_token")), 1);

        KeychainTokenStore::save(QString(), KeychainTokenStore::accessToken);
        const auto empty = KeychainTokenStore::read(KeychainTokenStore::accessToken);
        // A stored empty string must stay distinct from a missing item. This check also has to
        // precede the dereference below, as QVERIFY leaves the slot on failure.
        QVERIFY(empty.has_value());
        QVERIFY(empty->isEmpty());
    }

    void itemsAreVisibleToStandardTools()
    {
        for (const QString& account : {KeychainTokenStore::idToken, KeychainTokenStore::accessToken,
                                       KeychainTokenStore::refreshToken})
            KeychainTokenStore::save(QStringLiteral("v-") + account, account);
        KeychainTokenStore::saveAccessTokenExpiry(1700000000.9);
        QStringList accounts = test::keyringAccountsListedBySecretTool();
        // Sorted so that the comparison does not depend on the order in which the tool lists
        // items.
        accounts.sort();
        QCOMPARE(accounts, (QStringList{QStringLiteral("access_token"), QStringLiteral("access_token_expires_at"),
                                        QStringLiteral("id_token"), QStringLiteral("refresh_token")}));

        // An item stored by another tool with the same two attributes is ours.
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("store"), QStringLiteral("--label=by hand"), QStringLiteral("service"),
                    KeychainTokenStore::keychainService(), QStringLiteral("account"), QStringLiteral("id_token")});
        QVERIFY(tool.waitForStarted());
        tool.write("from-secret-tool");
        // secret-tool reads the secret from standard input until it ends, so without this it would
        // keep waiting.
        tool.closeWriteChannel();
        QVERIFY(tool.waitForFinished());
        QCOMPARE(KeychainTokenStore::read(KeychainTokenStore::idToken), std::optional(QStringLiteral("from-secret-tool")));
    }

    void clearAllRemovesWhateverIsThere()
    {
        KeychainTokenStore::save(QStringLiteral("only"), KeychainTokenStore::idToken);
        KeychainTokenStore::clearAll();
        QVERIFY(test::keyringAccountsListedBySecretTool().isEmpty());
        KeychainTokenStore::clearAll(); // nothing left: still silent
    }

    void expiryIsWholeSecondsInDecimal_data()
    {
        QTest::addColumn<double>("instant");
        QTest::addColumn<QString>("stored");
        // The string literals go in as QString, which matches the "stored" column's type.
        QTest::newRow("nine tenths past a second") << 1700000000.9 << "1700000000";
        QTest::newRow("exactly on a second") << 1700000000.0 << "1700000000";
        QTest::newRow("before 1970 truncates toward zero") << -12.7 << "-12";
        // 1e30 is far above the largest signed 64-bit value, 2^63 - 1, so that limit is what must
        // be stored.
        QTest::newRow("past 64 bits is pinned to the end") << 1e30 << "9223372036854775807";
        QTest::newRow("far before 1970 is pinned to the start") << -1e30 << "-9223372036854775808";
    }

    void expiryIsWholeSecondsInDecimal()
    {
        QFETCH(double, instant);
        QFETCH(QString, stored);
        KeychainTokenStore::saveAccessTokenExpiry(instant);
        QCOMPARE(KeychainTokenStore::read(KeychainTokenStore::accessTokenExpiresAt), std::optional(stored));
    }

    void invalidUtf8ReadsAsNothing()
    {
        // 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and cannot continue it, and 0xFF
        // never occurs in UTF-8. The casts avoid a narrowing error where char is signed.
        const char bytes[] = {'o', 'k', char(0xC3), char(0x28), char(0xFF)};
        SecretValue* value = secret_value_new(bytes, sizeof bytes, "application/octet-stream");
        GError* error = nullptr;
        const QByteArray service = KeychainTokenStore::keychainService().toUtf8();
        // Goes around save(), whose QString argument cannot carry these raw bytes. The attributes
        // match those of the id token, so read() finds this item; the final nullptr ends the
        // argument list.
        QVERIFY(secret_password_store_binary_sync(rawSchema(), SECRET_COLLECTION_DEFAULT, "raw", value, nullptr,
                                                  &error, "service", service.constData(), "account", "id_token",
                                                  nullptr));
        secret_value_unref(value);
        QVERIFY(!KeychainTokenStore::read(KeychainTokenStore::idToken));
    }

    void noKeyringServiceOnTheBus()
    {
        // A bus that has no Secret Service and cannot start one.
        QTemporaryDir dir;
        const QString configPath = dir.filePath(QStringLiteral("bus.conf"));
        // The desktop's own session bus configuration, less every place a
        // service could be started from.
        QFile stock(QStringLiteral("/usr/share/dbus-1/session.conf"));
        QVERIFY(stock.open(QIODevice::ReadOnly));
        QByteArray text;
        for (const QByteArray& line : stock.readAll().split('\n')) {
            if (line.contains("servicedir") || line.contains("includedir") || line.contains("<include "))
                continue;
            // The filter works on whole lines, so it relies on each of these elements sitting on
            // one line. The listen address is replaced to put the socket in the temporary
            // directory.
            text += line.contains("<listen>") ? "<listen>unix:dir=" + dir.path().toUtf8() + "</listen>" : line;
            text += '\n';
        }
        QFile config(configPath);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(text);
        config.close();
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
        // The daemon prints its address on descriptor 1, so output to read means the address is
        // known.
        QVERIFY(bus.waitForReadyRead(5000));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        QVERIFY(!address.isEmpty());

        QCOMPARE(runChild(QStringLiteral("--no-service-child"), {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address}}), 0);
        // With --nofork the daemon stays our direct child and runs until it is stopped.
        bus.kill();
        bus.waitForFinished();
    }

    void lockedKeyring()
    {
        // A private bus and keyring of its own, so locking it leaves the
        // keyring of the other suites alone.
        QTemporaryDir dir;
        const QString runtime = dir.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        // A runtime directory is expected to be accessible to its owner only.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The daemon takes the password from standard input and prints variable assignments, which
        // eval brings into the shell. "$0" is the argument after the script, here this test
        // binary, and exec puts it in the shell's place so that its exit code is the one passed
        // on.
        const QString script = QStringLiteral(
            "eval \"$(printf locked-test | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)\"; "
            "exec \"$0\" --locked-child");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        // Removes the pointers to the outer session's bus and keyring, so the child cannot inherit
        // them; dbus-run-session sets a new bus address.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral("dbus-run-session"),
                    {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                     QCoreApplication::applicationFilePath()});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
    }

private:
    // Runs this binary again with one flag and the given variables laid over the current
    // environment. Gives -1 if the child did not start or finish within 60 seconds, which no code
    // of runFailureChild() equals.
    static int runChild(const QString& flag, const QList<QPair<QString, QString>>& extraEnv)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [key, value] : extraEnv)
            env.insert(key, value);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {flag});
        if (!child.waitForFinished(60000))
            return -1;
        return child.exitCode();
    }
};

int main(int argc, char** argv)
{
    // The child flags are handled before Qt Test sees the arguments, since it would not know them.
    // Any other command line goes to qExec().
    if (argc == 2 && qstrcmp(argv[1], "--no-service-child") == 0) {
        QCoreApplication app(argc, argv);
        return runFailureChild(CredentialFailure::serviceUnavailable, QStringLiteral("no keyring service is running"));
    }
    if (argc == 2 && qstrcmp(argv[1], "--locked-child") == 0) {
        QCoreApplication app(argc, argv);
        return runFailureChild(CredentialFailure::locked, QStringLiteral("the keyring is locked"));
    }
    QCoreApplication app(argc, argv);
    KeychainTokenStoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "KeychainTokenStoreTest.moc"
