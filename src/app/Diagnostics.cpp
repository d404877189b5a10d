#include "app/Diagnostics.h"

#include "app/CommandLine.h"
#include "keyring/KeyringWording.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QProcessEnvironment>

namespace halvane {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("Diagnostics", text); }

// A keyring service that does not answer within this is reported as such.
constexpr int keyringProbeTimeoutMs = 3000;

const QStringList configurationKeys { QStringLiteral("API_BASE_URL"),     QStringLiteral("WEB_APP_BASE_URL"),
                                      QStringLiteral("COGNITO_REGION"),   QStringLiteral("COGNITO_DOMAIN"),
                                      QStringLiteral("COGNITO_CLIENT_ID"), QStringLiteral("COGNITO_REDIRECT_URI"),
                                      QStringLiteral("COGNITO_LOGOUT_URI"), QStringLiteral("HV_ENVIRONMENT"),
                                      QStringLiteral("HALVANE_RESOURCES_DIR"), QStringLiteral("HALVANE_EXTRA_CA_CERTS") };

QString orNone(const QString& text) { return text.isEmpty() ? tr("(none)") : text; }

QString lookupLine(const ResourceLocator::Lookup& lookup)
{
    return lookup.found.isEmpty() ? tr("not found") : lookup.found;
}

QString keyringText(Diagnostics::KeyringState state)
{
    switch (state) {
    case Diagnostics::KeyringState::unknown:
        return tr("not asked");
    case Diagnostics::KeyringState::checking:
        return tr("asking…");
    case Diagnostics::KeyringState::noService:
        return tr("no Secret Service running (start GNOME Keyring or KWallet)");
    case Diagnostics::KeyringState::notAnswering:
        return tr("not answering");
    case Diagnostics::KeyringState::locked:
        return tr("running; the default keyring is locked");
    case Diagnostics::KeyringState::unlocked:
        return tr("running; the default keyring is unlocked");
    case Diagnostics::KeyringState::noDefaultKeyring:
        return tr("running; no default keyring yet");
    }
    return {};
}

} // namespace

Diagnostics::Diagnostics(const DesktopConfiguration& configuration, bool signedIn,
                         halvane::KeyringState lastSeenKeyring, QObject* parent)
    : QObject(parent)
    , m_report(collect(configuration, signedIn))
{
    m_report.lastSeenKeyring = lastSeenKeyring;
    probeKeyring();
}

Diagnostics::Report Diagnostics::collect(const DesktopConfiguration& configuration, bool signedIn)
{
    Report report;
    report.version = CommandLine::version();
    report.qtVersion = QString::fromLatin1(qVersion());
    report.platform = QGuiApplication::platformName();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    report.desktop = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    report.sessionType = environment.value(QStringLiteral("XDG_SESSION_TYPE"));
    report.language = QLocale().uiLanguages().value(0);
    report.searchDirectories = ResourceLocator::searchDirectories();
    report.secrets = ResourceLocator::lookup(QStringLiteral("Secrets.plist"));
    report.info = ResourceLocator::lookup(QStringLiteral("Info.plist"));
    for (const QString& key : configurationKeys)
        if (!environment.value(key).trimmed().isEmpty())
            report.keysFromEnvironment.append(key);
    report.configuration = configuration;
    report.signedIn = signedIn;
    report.logToJournal = systemLogGoesToJournal();
    return report;
}

QString Diagnostics::format(const Report& r)
{
    const DesktopConfiguration& c = r.configuration;
    QStringList lines;
    lines << tr("Halvane Desktop %1").arg(r.version);
    lines << tr("Qt %1, platform %2").arg(r.qtVersion, orNone(r.platform));
    lines << tr("Desktop: %1, session: %2, language: %3")
                 .arg(orNone(r.desktop), orNone(r.sessionType), orNone(r.language));
    lines << QString();
    lines << tr("Configuration");
    lines << tr("  Secrets.plist: %1").arg(lookupLine(r.secrets));
    lines << tr("  Info.plist: %1").arg(lookupLine(r.info));
    lines << tr("  Looked for in: %1").arg(r.searchDirectories.join(QStringLiteral(", ")));
    lines << tr("  Set in the environment: %1").arg(orNone(r.keysFromEnvironment.join(QStringLiteral(", "))));
    lines << tr("  Environment: %1").arg(rawValue(c.environment));
    lines << tr("  API base: %1").arg(c.apiBaseURL.toString(QUrl::FullyEncoded));
    lines << tr("  Web app base: %1")
                 .arg(c.webAppBaseURL ? c.webAppBaseURL->toString(QUrl::FullyEncoded) : tr("(none: embedded sign-in)"));
    lines << tr("  Cognito domain: %1").arg(orNone(c.cognitoDomain));
    lines << tr("  Complete: %1").arg(c.isValid() ? tr("yes") : tr("no"));
    lines << QString();
    lines << tr("Keyring (Secret Service): %1").arg(keyringText(r.keyring));
    lines << tr("  As the app last found it: %1").arg(keyringStateName(r.lastSeenKeyring));
    lines << tr("Signed in: %1").arg(r.signedIn ? tr("yes") : tr("no"));
    lines << QString();
    if (r.logToJournal)
        lines << tr("Log: the systemd journal. Read it with: journalctl --user -t halvane-desktop");
    else
        lines << tr("Log: standard error of the process (no journal, or HALVANE_LOG_STDERR is set)");
    return lines.join(u'\n') + u'\n';
}

void Diagnostics::setKeyring(KeyringState state)
{
    m_report.keyring = state;
    Q_EMIT changed();
}

void Diagnostics::probeKeyring()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_report.keyring = KeyringState::noService;
        return;
    }
    m_report.keyring = KeyringState::checking;
    // Whether the default collection is locked: a property read that neither
    // starts the service nor shows an unlock prompt. Asked without waiting.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    call.setAutoStartService(false);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, keyringProbeTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (!reply.isError()) {
            setKeyring(reply.value().variant().toBool() ? KeyringState::locked : KeyringState::unlocked);
            return;
        }
        const QString name = reply.error().name();
        if (name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")
            || name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"))
            setKeyring(KeyringState::noService);
        else if (name == QStringLiteral("org.freedesktop.DBus.Error.NoReply")
                 || name == QStringLiteral("org.freedesktop.DBus.Error.Timeout"))
            setKeyring(KeyringState::notAnswering);
        else
            setKeyring(KeyringState::noDefaultKeyring);
    });
}

} // namespace halvane
