/*
 * Runs the desktop configuration through its whole path: environment variables and property lists
 * are read, merged and normalised, checked for validity and cleartext addresses, and logged.
 * Table-driven tests feed hand-made maps to the merge step, while the file tests write a property
 * list into a temporary resources folder and let the real loader find it. Process-wide state
 * (environment variables, that folder and the log sink) is shared between tests, so init() resets
 * part of it before each row and some tests undo their own changes before their first check.
 */
#include "config/DesktopConfiguration.h"
#include "config/PlistReader.h"
#include "platform/Log.h"
#include "platform/ResourceLocator.h"

#include "support/HostilePlists.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <plist/plist.h>

using namespace halvane;
using namespace halvane::test;
using TextMap = ConfigurationSources::TextMap;

// Columns declared with addColumn and fetched with QFETCH travel as meta types, so both types have
// to be declared before a table can use them.
Q_DECLARE_METATYPE(TextMap)
Q_DECLARE_METATYPE(halvane::AppEnvironment)

namespace {

// Keys and values go in as C strings, so a text ends at its first NUL; patched() exists for the
// rows that need one inside.
QByteArray binaryPlist(const QList<QPair<QByteArray, QByteArray>>& texts)
{
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : texts)
        plist_dict_set_item(dict, key.constData(), plist_new_string(value.constData()));
    // A value that is not text goes into each binary file built here, so the reader also has to
    // cope with an entry it cannot return as text.
    plist_dict_set_item(dict, "NUMBER", plist_new_uint(42));
    char* out = nullptr;
    uint32_t length = 0;
    // The library allocates the output buffer. The bytes are copied into the QByteArray before
    // free(), and freeing the dictionary also frees the values, which it took over when they were
    // set.
    plist_to_bin(dict, &out, &length);
    QByteArray bytes(out, qsizetype(length));
    free(out);
    plist_free(dict);
    return bytes;
}

// The library cannot write a text holding a NUL; it is put in afterwards.
QByteArray patched(QByteArray bytes, const QByteArray& from, const QByteArray& to)
{
    // A binary property list stores text lengths and object offsets, so a replacement of another
    // size would break the structure instead of changing one text. Requiring a single match keeps
    // the change to the intended text.
    Q_ASSERT(from.size() == to.size() && bytes.count(from) == 1);
    return bytes.replace(from, to);
}

// The three keys here are enough for a valid configuration. Rows copy the map and change one
// entry, so a differing result comes from that entry.
const TextMap completeSecrets{
    {QStringLiteral("API_BASE_URL"), QStringLiteral("https://api.example.gov/")},
    {QStringLiteral("COGNITO_DOMAIN"), QStringLiteral("auth.example.gov")},
    {QStringLiteral("COGNITO_CLIENT_ID"), QStringLiteral("client-1")},
};

} // namespace

// Qt Test finds the private slots by name: a slot ending in _data fills the table for the slot
// without that ending, which then runs once per row.
class ConfigurationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and, for tables, before each row. A file
    // written by one row is therefore gone when the next starts, and the folder variable is set
    // again after lookupOrder() has removed it.
    void init()
    {
        // The environment name test sets this variable and leaves it set; without the reset, a row
        // that expects it unset would see the previous row's value.
        qunsetenv("HV_ENVIRONMENT");
        qputenv("HALVANE_RESOURCES_DIR", m_resources.path().toUtf8());
        QFile::remove(m_resources.filePath(QStringLiteral("Info.plist")));
        QFile::remove(m_resources.filePath(QStringLiteral("Secrets.plist")));
    }

    void sourcesAndNormalisation_data()
    {
        QTest::addColumn<TextMap>("environment");
        QTest::addColumn<TextMap>("secrets");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");

        // The map is taken by value, so the shared constants stay unchanged. An existing key is
        // overwritten: adding COGNITO_DOMAIN to completeSecrets replaces auth.example.gov.
        auto with = [](TextMap map, const char* key, const char* value) {
            map.insert(QString::fromLatin1(key), QString::fromUtf8(value));
            return map;
        };
        const TextMap none;
        QTest::newRow("blank environment value does not hide the file")
            << with(none, "API_BASE_URL", "   ") << completeSecrets << "apiBaseURL"
            << "https://api.example.gov/";
        QTest::newRow("environment wins, trimmed")
            << with(none, "COGNITO_CLIENT_ID", "  env-client\n") << completeSecrets << "cognitoClientId"
            << "env-client";
        QTest::newRow("file value trimmed")
            << none << with(completeSecrets, "COGNITO_CLIENT_ID", "\tfile-client ") << "cognitoClientId"
            << "file-client";
        QTest::newRow("api base keeps its trailing slash") << none << completeSecrets << "apiBaseURL"
                                                           << "https://api.example.gov/";
        // Scheme, path and query go, but the host keeps its capitals. QUrl::host() would give
        // auth.example.gov in lower case, so taking the domain from there would fail this row.
        QTest::newRow("domain given as a URL with capital scheme, path and query")
            << none << with(completeSecrets, "COGNITO_DOMAIN", "HTTPS://Auth.Example.gov/oauth2/authorize?x=1")
            << "cognitoDomain"
            << "Auth.Example.gov";
        QTest::newRow("domain with http scheme")
            << none << with(completeSecrets, "COGNITO_DOMAIN", "http://a.b") << "cognitoDomain"
            << "a.b";
        // Cutting at the first slash alone would leave the query on the domain; a question mark
        // has to end it too.
        QTest::newRow("domain with a query but no slash")
            << none << with(completeSecrets, "COGNITO_DOMAIN", "auth.example.gov?region=1") << "cognitoDomain"
            << "auth.example.gov";
        QTest::newRow("domain keeps a port")
            << none << with(completeSecrets, "COGNITO_DOMAIN", "127.0.0.1:8443") << "cognitoDomain"
            << "127.0.0.1:8443";
        QTest::newRow("web app: every trailing slash removed")
            << none << with(completeSecrets, "WEB_APP_BASE_URL", "https://web.example.gov///") << "webAppBaseURL"
            << "https://web.example.gov";
        QTest::newRow("web app keeps its path")
            << none << with(completeSecrets, "WEB_APP_BASE_URL", "https://web.example.gov/portal/") << "webAppBaseURL"
            << "https://web.example.gov/portal";
        // The space makes the host invalid. Only this optional address is dropped, and the test
        // prints the empty optional as a marker text so that it fits the string column.
        QTest::newRow("web app that does not parse is absent")
            << none << with(completeSecrets, "WEB_APP_BASE_URL", "https://bad host/") << "webAppBaseURL"
            << "<absent>";
        // Not a single field: the test joins region, redirect URI and logout URI with bars, so one
        // row covers the three values used when no source sets them.
        QTest::newRow("defaults") << none << completeSecrets << "defaults"
                                  << "us-east-1|halvane://oauth/callback|halvane://logout/callback";
        QTest::newRow("redirect URIs are not validated")
            << with(none, "COGNITO_REDIRECT_URI", "not a uri") << completeSecrets << "cognitoRedirectURI"
            << "not a uri";
    }

    void sourcesAndNormalisation()
    {
        QFETCH(TextMap, environment);
        QFETCH(TextMap, secrets);
        QFETCH(QString, field);
        QFETCH(QString, expected);

        // Both maps are passed in directly, so these rows depend neither on the process
        // environment nor on a file.
        const DesktopConfiguration config = ConfigurationSources::build(environment, secrets);
        QString actual;
        // A field name without a branch leaves the result empty. As each row expects a non-empty
        // text, a mistyped name fails instead of passing unnoticed.
        if (field == u"apiBaseURL")
            actual = config.apiBaseURL.toString();
        else if (field == u"cognitoClientId")
            actual = config.cognitoClientId;
        else if (field == u"cognitoDomain")
            actual = config.cognitoDomain;
        else if (field == u"cognitoRedirectURI")
            actual = config.cognitoRedirectURI;
        else if (field == u"webAppBaseURL")
            actual = config.webAppBaseURL ? config.webAppBaseURL->toString() : QStringLiteral("<absent>");
        else if (field == u"defaults")
            actual = config.cognitoRegion + u'|' + config.cognitoRedirectURI + u'|' + config.cognitoLogoutURI;
        QCOMPARE(actual, expected);
    }

    void missingOrUnparsableApiBaseGivesFallback_data()
    {
        QTest::addColumn<QString>("api");
        // A null string stands for a key that is not in the map at all, while the next row has the
        // key with only blanks. The test tells them apart with isNull().
        QTest::newRow("missing") << QString();
        QTest::newRow("blank") << QStringLiteral("  ");
        QTest::newRow("unparsable") << QStringLiteral("https://exa mple.gov");
    }

    void missingOrUnparsableApiBaseGivesFallback()
    {
        QFETCH(QString, api);
        TextMap secrets = completeSecrets;
        secrets.remove(QStringLiteral("API_BASE_URL"));
        if (!api.isNull())
            secrets.insert(QStringLiteral("API_BASE_URL"), api);
        // A good web address is added to show that a bad API base discards the other settings as
        // well: the result must have no web address, domain or client id.
        secrets.insert(QStringLiteral("WEB_APP_BASE_URL"), QStringLiteral("https://web.example.gov"));
        const DesktopConfiguration config = ConfigurationSources::build({}, secrets);
        QCOMPARE(config, DesktopConfiguration::fallback());
        QCOMPARE(config.apiBaseURL, QUrl(QStringLiteral("https://api.invalid/")));
        QVERIFY(config.cognitoDomain.isEmpty());
        QVERIFY(config.cognitoClientId.isEmpty());
        QVERIFY(!config.webAppBaseURL);
        QVERIFY(!config.isValid());
    }

    void validity_data()
    {
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("valid");
        QTest::newRow("https") << "https://api.example.gov"
                               << "d"
                               << "c" << true;
        // The loopback host keeps this row about the scheme; an http: base on another host would
        // also fall under the cleartext rule tested further down.
        QTest::newRow("http") << "http://127.0.0.1:8080/"
                              << "d"
                              << "c" << true;
        QTest::newRow("other scheme") << "ftp://api.example.gov"
                                      << "d"
                                      << "c" << false;
        QTest::newRow("no scheme, no host") << "relative/path"
                                            << "d"
                                            << "c" << false;
        // The path differs from the fallback's address, so this is refused only if the host is
        // compared rather than the whole URL.
        QTest::newRow("placeholder host") << "https://api.invalid/v1"
                                          << "d"
                                          << "c" << false;
        QTest::newRow("empty domain") << "https://api.example.gov"
                                      << ""
                                      << "c" << false;
        QTest::newRow("empty client") << "https://api.example.gov"
                                      << "d"
                                      << "" << false;
    }

    void validity()
    {
        QFETCH(QString, api);
        QFETCH(QString, domain);
        QFETCH(QString, client);
        QFETCH(bool, valid);
        // The fallback supplies the fields that the table does not name. It is invalid by itself,
        // so a valid row owes that to the three values set below.
        DesktopConfiguration config = DesktopConfiguration::fallback();
        config.apiBaseURL = QUrl(api);
        config.cognitoDomain = domain;
        config.cognitoClientId = client;
        QCOMPARE(config.isValid(), valid);
    }

    // No secret over cleartext outside development: an http: base only to a
    // loopback address.
    void cleartextBases_data()
    {
        QTest::addColumn<AppEnvironment>("environment");
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("refusedKeys"); // empty: allowed
        const auto production = AppEnvironment::production;
        QTest::newRow("https") << production << "https://api.example.gov/"
                               << "https://app.example.gov"
                               << "";
        QTest::newRow("http API") << production << "http://api.example.gov/"
                                  << ""
                                  << "API_BASE_URL";
        QTest::newRow("http web app") << production << "https://api.example.gov/"
                                      << "http://app.example.gov"
                                      << "WEB_APP_BASE_URL";
        // Both keys are named in one refusal, API first, joined by a spaced slash. The row also
        // shows that staging is held to the same rule as production.
        QTest::newRow("both") << AppEnvironment::staging << "http://api.example.gov/"
                              << "http://app.example.gov"
                              << "API_BASE_URL / WEB_APP_BASE_URL";
        QTest::newRow("IPv4 loopback") << production << "http://127.0.0.1:8080/"
                                       << "http://127.8.9.10:3000"
                                       << "";
        QTest::newRow("IPv6 loopback") << production << "http://[::1]:8080/"
                                       << ""
                                       << "";
        // Where a name leads depends on how it is resolved, so a literal loopback address is
        // required and even localhost is refused.
        QTest::newRow("localhost is a name") << production << "http://localhost:8080/"
                                             << ""
                                             << "API_BASE_URL";
        QTest::newRow("a name that starts like loopback") << production << "http://127.0.0.1.example.gov/"
                                                          << ""
                                                          << "API_BASE_URL";
        QTest::newRow("another private address") << production << "http://10.0.0.1/"
                                                 << ""
                                                 << "API_BASE_URL";
        QTest::newRow("development") << AppEnvironment::development << "http://api.example.gov/"
                                     << "http://app.example.gov"
                                     << "";
    }
    void cleartextBases()
    {
        QFETCH(AppEnvironment, environment);
        QFETCH(QString, api);
        QFETCH(QString, web);
        QFETCH(QString, refusedKeys);
        DesktopConfiguration config = DesktopConfiguration::fallback();
        config.apiBaseURL = QUrl(api);
        // An empty column leaves the optional unset, as it is in the fallback. Assigning an empty
        // QUrl would make it present, which is a different case.
        if (!web.isEmpty())
            config.webAppBaseURL = QUrl(web);
        // With domain and client id filled in, nothing but the cleartext rule can make these rows
        // invalid, so validity and refusal must be exact opposites.
        config.cognitoDomain = QStringLiteral("d");
        config.cognitoClientId = QStringLiteral("c");
        config.environment = environment;
        const std::optional<QString> refusal = config.cleartextRefusal();
        QCOMPARE(config.isValid(), refusedKeys.isEmpty());
        QCOMPARE(refusal.has_value(), !refusedKeys.isEmpty());
        // The keys are matched at the start of the message together with the words after them, so
        // an extra or missing key fails. For an http web app alone, the text must begin with
        // WEB_APP_BASE_URL.
        if (refusal)
            QVERIFY2(refusal->startsWith(refusedKeys + QStringLiteral(" is an http: address")), qPrintable(*refusal));
    }

    void cleartextInDevelopmentIsLoggedOnce()
    {
        qputenv("API_BASE_URL", "http://api.example.gov/");
        qputenv("HV_ENVIRONMENT", "development");
        // Has to exist before the first load, because the line that is counted may be written by
        // either of the two loads.
        const ScopedMemoryLog log;
        const DesktopConfiguration first = DesktopConfiguration::loadReportingSources();
        DesktopConfiguration::loadReportingSources();
        // Both variables are removed before the first check, since a failing check returns from
        // the function at once. init() does not clear API_BASE_URL, so it would otherwise override
        // the file in later tests.
        qunsetenv("HV_ENVIRONMENT");
        qunsetenv("API_BASE_URL");
        QCOMPARE(first.cleartextRefusal(), std::nullopt);
        // Counts matching lines over both loads and leaves other messages out. One line per load
        // would give 2, so the expected 1 means the second load stays silent.
        int lines = 0;
        for (const LogEntry& entry : log.entries())
            lines += entry.message.startsWith(QStringLiteral("Development: API_BASE_URL over http: allowed")) ? 1 : 0;
        QCOMPARE(lines, 1);
    }

    void plistFilesInBothFormsAndNonTextValues()
    {
        writeSecrets(xmlPlist("<key>API_BASE_URL</key><string>https://xml.example.gov</string>"
                              "<key>COGNITO_CLIENT_ID</key><integer>12345</integer>"
                              "<key>COGNITO_DOMAIN</key><string>auth.example.gov</string>"));
        // The number leaves just the client id empty. The API base from the same file is still
        // used, so an incomplete configuration is kept and reported as invalid, not replaced by
        // the fallback.
        DesktopConfiguration config = DesktopConfiguration::load();
        QCOMPARE(config.apiBaseURL.host(), QStringLiteral("xml.example.gov"));
        QVERIFY2(config.cognitoClientId.isEmpty(), "a number is not a client id");
        QVERIFY(!config.isValid());

        writeSecrets(binaryPlist({{"API_BASE_URL", "https://bin.example.gov"},
                                  {"COGNITO_DOMAIN", "auth.example.gov"},
                                  {"COGNITO_CLIENT_ID", "bin-client"}}));
        // The same path now holds a binary file. Seeing its values proves that load() reads the
        // file again and recognises the form from the content, as the name is unchanged.
        config = DesktopConfiguration::load();
        QCOMPARE(config.apiBaseURL.host(), QStringLiteral("bin.example.gov"));
        QCOMPARE(config.cognitoClientId, QStringLiteral("bin-client"));
        QVERIFY(config.isValid());
    }

    void unusableFilesCountAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason"); // the part of the log line that says why
        const QByteArray xml = xmlPlist("<key>API_BASE_URL</key><string>https://x.example.gov</string>");
        const QByteArray binary = binaryPlist({{"API_BASE_URL", "https://x.example.gov"}});
        const QString parse = QStringLiteral("does not parse");
        const QString tooDeep = QStringLiteral("more than 32 deep");
        QTest::newRow("truncated xml") << xml.left(xml.size() / 2) << parse;
        // The trailer is the last 32 bytes of a binary property list. With 9 bytes cut off, its
        // fields are read from the wrong place and no longer describe the file.
        QTest::newRow("truncated binary") << binary.left(binary.size() - 9) << "trailer or offset table";
        QTest::newRow("top level is an array")
            << QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>")
            << "top level is not a dictionary";
        QTest::newRow("empty file") << QByteArray() << "empty";
        QTest::newRow("not a plist") << QByteArray("API_BASE_URL=https://x.example.gov\n") << parse;

        // Files that used to abort the process or overflow its stack.
        for (const HostilePlist& hostile : hostilePlists())
            QTest::newRow(hostile.name) << hostile.bytes << hostile.reason;
        QTest::newRow("character reference beyond Unicode")
            << xmlPlist("<key>API_BASE_URL</key><string>&#x110000;</string>") << "character reference";
        // One level over the limit of 32, so an off-by-one in the depth check shows here; the
        // accepted side of the limit is tested in the table of usable files.
        QTest::newRow("xml nested 33 deep") << nestedXmlPlist(33) << tooDeep;
        QTest::newRow("xml nested 4000 deep, under the size limit") << nestedXmlPlist(4000) << tooDeep;
        QTest::newRow("binary nested 33 deep") << nestedBinaryPlist(33) << tooDeep;
        // Twenty levels of two references to the same array: a million values once expanded.
        QList<QByteArray> doubling;
        // Object i is an array that refers twice to object i + 1: the first is A2 01 01, the last
        // A2 14 14, pointing at the empty array appended below. That is 61 bytes of objects, yet
        // following each reference reaches the empty array 2^20 = 1,048,576 times.
        for (int i = 0; i < 20; ++i)
            doubling.append(QByteArray("\xA2") + char(i + 1) + char(i + 1));
        doubling.append("\xA0");
        QTest::newRow("binary shared references") << binaryPlistOf(doubling) << "more than 65536 values";
        // An array with one reference, to object 0, which is itself. The length is given because a
        // C string would end before the zero byte.
        QTest::newRow("binary array holding itself") << binaryPlistOf({QByteArray("\xA1\x00", 2)}) << "inside itself";
        // The file holds one object, number 0, but the array refers to object 7.
        QTest::newRow("binary reference out of range") << binaryPlistOf({"\xA1\x07"}) << "out of range";
        // Both texts are 9 bytes long, as patched() requires. Read as a C string, the changed key
        // would end after COGNITO and pass for another name.
        QTest::newRow("binary key with a NUL")
            << patched(binaryPlist({{"API_BASE_URL", "https://x.example.gov"}, {"COGNITO_Z", "d"}}), "COGNITO_Z",
                       QByteArray("COGNITO\0Z", 9))
            << "key of its dictionary holds a NUL";
        // Object 0 is a dictionary with one pair, key in object 1 and value in object 2. Object 1
        // is the integer 5, object 2 the one-letter text x, so only the key has the wrong type.
        QTest::newRow("binary key that is a number")
            << binaryPlistOf({"\xD1\x01\x02", "\x10\x05", "\x51x"}) << "key of its dictionary is not a text";
    }

    void unusableFilesCountAsEmpty()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        writeSecrets(bytes);
        const ScopedMemoryLog log;
        QVERIFY(ConfigurationSources::readSecrets().isEmpty());
        // With the file counted as empty there is no API base, so the load ends in the complete
        // fallback and not in a partly filled configuration.
        QCOMPARE(DesktopConfiguration::load(), DesktopConfiguration::fallback());

        const QList<LogEntry> entries = log.entries();
        QVERIFY(!entries.isEmpty());
        // Both calls above read the file, so there can be more than one entry. The first comes
        // from readSecrets() and is the one checked.
        const LogEntry& entry = entries.first();
        QCOMPARE(entry.category, QStringLiteral("config"));
        QCOMPARE(entry.level, LogLevel::error);
        const QString path = m_resources.filePath(QStringLiteral("Secrets.plist"));
        QVERIFY2(entry.message.startsWith(path + QStringLiteral(" counts as empty: ")), qPrintable(entry.message));
        QVERIFY2(entry.message.contains(reason), qPrintable(entry.message));
    }

    void usableFilesAreReadWithoutALogLine_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("clientId"); // null: not a text
        const QByteArray api = "<key>API_BASE_URL</key><string>https://x.example.gov</string>";
        // The top dictionary and 31 arrays make 32 open levels, exactly the limit; the
        // self-closing dictionary in the middle adds none. The client id stands after the nest, so
        // reading has to carry on past it.
        QTest::newRow("32 levels of nesting beside the keys")
            << xmlPlist(api + "<key>DEEP</key>" + QByteArray("<array>").repeated(31) + "<dict/>"
                        + QByteArray("</array>").repeated(31) + "<key>COGNITO_CLIENT_ID</key><string>c</string>")
            << "c";
        // The 200 self-closing containers are siblings. A depth counter that went up for each
        // without coming down would pass 32 and refuse the file.
        QTest::newRow("empty containers do not nest")
            << xmlPlist(api + "<key>E</key><array>" + QByteArray("<array/><dict />").repeated(100)
                        + "</array><key>COGNITO_CLIENT_ID</key><string>c</string>")
            << "c";
        // A depth check that looked at raw tags would take the closing tags in the comment for
        // real ones and the d in the CDATA text for an element.
        QTest::newRow("comments and CDATA") << xmlPlist(api
                                                        + "<!-- </array></dict> --><key>COGNITO_CLIENT_ID</key>"
                                                          "<string><![CDATA[c<d>]]></string>")
                                            << "c<d>";
        // References are resolved in keys as well as values: x49 is the letter I, which completes
        // COGNITO_CLIENT_ID, and 233 is the accented e.
        QTest::newRow("character references")
            << xmlPlist(api + "<key>COGNITO_CLIENT_&#x49;D</key><string>&#233;&amp;</string>") << "\u00e9&";
        // A text holding a NUL is no text: the key counts as absent.
        QTest::newRow("binary value with a NUL")
            << patched(binaryPlist({{"API_BASE_URL", "https://x.example.gov"}, {"COGNITO_CLIENT_ID", "ab-cd"}}),
                       "ab-cd", QByteArray("ab\0cd", 5))
            << QString();
    }

    void usableFilesAreReadWithoutALogLine()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, clientId);
        writeSecrets(bytes);
        const ScopedMemoryLog log;
        const TextMap secrets = ConfigurationSources::readSecrets();
        QCOMPARE(secrets.value(QStringLiteral("API_BASE_URL")), QStringLiteral("https://x.example.gov"));
        QCOMPARE(secrets.contains(QStringLiteral("COGNITO_CLIENT_ID")), !clientId.isNull());
        // For an absent key, value() returns a null string, which equals the null column, so the
        // row with a NUL needs no branch of its own.
        QCOMPARE(secrets.value(QStringLiteral("COGNITO_CLIENT_ID")), clientId);
        QVERIFY2(!secrets.contains(QStringLiteral("DEEP")) && !secrets.contains(QStringLiteral("E")),
                 "only the configuration's keys are read");
        QVERIFY(log.entries().isEmpty());
    }

    void randomBytesNeverCrashTheReader()
    {
        // Corrupted copies of real files, in both forms.
        const QByteArray seeds[] = {
            xmlPlist("<key>API_BASE_URL</key><string>https://x.example.gov</string><key>N</key><real>1.5</real>"),
            binaryPlist({{"API_BASE_URL", "https://x.example.gov"}, {"COGNITO_DOMAIN", "d"}})};
        // The fixed seed repeats the same byte changes on each run, so a crash can be reproduced.
        QRandomGenerator random(20261218);
        for (const QByteArray& seed : seeds) {
            for (int round = 0; round < 400; ++round) {
                QByteArray bytes = seed;
                // bounded(6) gives 0 to 5, hence one to six byte changes a round. Every third
                // round also cuts the copy to a random shorter length, possibly to nothing.
                const int flips = 1 + int(random.bounded(6));
                for (int i = 0; i < flips; ++i)
                    bytes[int(random.bounded(bytes.size()))] = char(random.bounded(256));
                if (round % 3 == 0)
                    bytes.truncate(int(random.bounded(bytes.size())));
                // The result is not looked at, because damaged bytes may still form a readable
                // file. The test is that the call returns in all 800 rounds.
                parsePlistDictionary(bytes, {QStringLiteral("API_BASE_URL"), QStringLiteral("COGNITO_DOMAIN")});
            }
        }
    }

    // The variable's folder, then the site's, then the installed data, then
    // the executable's; the first that holds the file wins. The lookups
    // themselves read the test session's stand-in for the machine's folders.
    void lookupOrder()
    {
        // Kept so that it can be put back: the variable is removed just long enough to see the
        // folders of an installed program.
        const QByteArray standIn = qgetenv("HALVANE_SYSTEM_RESOURCES_DIR");
        qunsetenv("HALVANE_SYSTEM_RESOURCES_DIR");
        const QStringList installed{m_resources.path(), QStringLiteral("/etc/halvane-desktop"),
                                    QStringLiteral(HALVANE_DATA_DIR), QCoreApplication::applicationDirPath()};
        QCOMPARE(ResourceLocator::searchDirectories(), installed);
        if (standIn.isEmpty())
            QSKIP("outside the test session the lookups would read this machine's folders");
        qputenv("HALVANE_SYSTEM_RESOURCES_DIR", standIn);

        const QStringList expected{m_resources.path(), QString::fromLocal8Bit(standIn),
                                   QCoreApplication::applicationDirPath()};
        QCOMPARE(ResourceLocator::searchDirectories(), expected);
        writeSecrets(xmlPlist("<key>API_BASE_URL</key><string>https://a.example</string>"));
        const ResourceLocator::Lookup found = ResourceLocator::lookup(QStringLiteral("Secrets.plist"));
        QCOMPARE(found.found, QDir(m_resources.path()).absoluteFilePath(QStringLiteral("Secrets.plist")));
        // The search stops at the first hit, so only the folder that held the file is reported as
        // searched; the failed lookup below reports each remaining folder.
        QCOMPARE(found.searched, expected.mid(0, 1));

        // Without the variable its folder drops out of the list and leaves no empty entry. init()
        // sets the variable again for the next test.
        qunsetenv("HALVANE_RESOURCES_DIR");
        QCOMPARE(ResourceLocator::searchDirectories(), expected.mid(1));
        const ResourceLocator::Lookup missing = ResourceLocator::lookup(QStringLiteral("NoSuchFile.plist"));
        QCOMPARE(missing.found, QString());
        QCOMPARE(missing.searched, expected.mid(1));
    }

    // The session store's loads say where they looked and what they used,
    // never a value.
    void loadLogsTheFileAndTheFolders()
    {
        // The test keeps its own shared pointer, so the entries can still be read after the sink
        // has been taken out of use.
        auto sink = std::make_shared<MemoryLogSink>();
        setLogSink(sink);
        writeSecrets(xmlPlist("<key>API_BASE_URL</key><string>https://a.example</string>"
                              "<key>COGNITO_CLIENT_ID</key><string>client-secret-looking-id</string>"));
        DesktopConfiguration::loadReportingSources();
        QFile::remove(m_resources.filePath(QStringLiteral("Secrets.plist")));
        DesktopConfiguration::loadReportingSources();
        // Done before the checks, so that a failing one cannot leave this sink collecting the
        // messages of later tests.
        setLogSink(nullptr);

        QList<LogEntry> entries;
        for (const LogEntry& entry : sink->entries())
            if (entry.category == QStringLiteral("config"))
                entries.append(entry);
        // One line for each load, the first with the file present and the second after its
        // removal. Other categories were filtered out above.
        QCOMPARE(entries.size(), 2);
        const QString path = QDir(m_resources.path()).absoluteFilePath(QStringLiteral("Secrets.plist"));
        QCOMPARE(entries.at(0).message, QStringLiteral("Loading %1; looked in: %2").arg(path, m_resources.path()));
        QVERIFY(
            entries.at(1).message.startsWith(QStringLiteral("No Secrets.plist found; looked in: %1, %2, ")
                                                 .arg(m_resources.path(), ResourceLocator::searchDirectories().at(1))));
        for (const LogEntry& entry : entries)
            QVERIFY(!entry.message.contains(QStringLiteral("client-secret-looking-id")));
    }

    void environmentNameTrimmingDiffersBetweenSources_data()
    {
        QTest::addColumn<QByteArray>("environmentValue"); // null: unset
        QTest::addColumn<QString>("infoValue");           // null: no Info.plist
        QTest::addColumn<QString>("expected");
        QTest::newRow("capitalised in the environment") << QByteArray("Staging") << QString() << "staging";
        // The variable is matched regardless of case but not trimmed, so the leading space makes
        // it unknown; with no Info.plist the result is production. The next row has the same text
        // in Info.plist, where it is trimmed and accepted.
        QTest::newRow("leading space in the environment") << QByteArray(" staging") << QString() << "production";
        QTest::newRow("leading space in Info.plist") << QByteArray() << QStringLiteral(" staging") << "staging";
        QTest::newRow("unknown environment value falls to Info.plist")
            << QByteArray("qa") << QStringLiteral("Development") << "development";
        QTest::newRow("nothing anywhere") << QByteArray() << QString() << "production";
    }

    void environmentNameTrimmingDiffersBetweenSources()
    {
        QFETCH(QByteArray, environmentValue);
        QFETCH(QString, infoValue);
        QFETCH(QString, expected);
        if (!environmentValue.isNull())
            qputenv("HV_ENVIRONMENT", environmentValue);
        // A null value writes no file, and init() has removed any earlier one. The QFile lives in
        // this block only, so it is flushed and closed before current() looks for it.
        if (!infoValue.isNull()) {
            QFile info(m_resources.filePath(QStringLiteral("Info.plist")));
            QVERIFY(info.open(QIODevice::WriteOnly));
            info.write(xmlPlist("<key>HV_ENVIRONMENT</key><string>" + infoValue.toUtf8() + "</string>"));
        }
        QCOMPARE(rawValue(AppEnvironments::current()), expected);
    }

private:
    void writeSecrets(const QByteArray& bytes)
    {
        // Closing happens when the local QFile goes out of scope, so callers can load at once and
        // see all the bytes. Truncating keeps the tail of a longer earlier file out.
        QFile file(m_resources.filePath(QStringLiteral("Secrets.plist")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // One folder serves the whole run and is deleted with the test object.
    QTemporaryDir m_resources;
};

// Creates a QCoreApplication without needing a display; lookupOrder() relies on it for the path of
// the executable's folder.
QTEST_GUILESS_MAIN(ConfigurationTest)
#include "ConfigurationTest.moc"
