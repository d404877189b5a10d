#pragma once

#include "config/DesktopConfiguration.h"
#include "keyring/CredentialBackend.h"
#include "platform/Log.h"
#include "platform/ResourceLocator.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace halvane {

// Where the diagnostics' slow facts come from; tests point them elsewhere.
struct DiagnosticsSources {
    // The first that can be read names the system.
    QStringList osReleaseFiles{QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")};
};

// What support needs to know about this installation, as plain text for the
// About box and its "Copy Diagnostics" and "Save…" buttons. Built only from
// public facts: versions, the operating system, the desktop, where the
// configuration was looked for, the configuration's addresses, the proxy and
// certificate authorities in use, the keyring service and who provides it,
// and this run's log as it was written (already redacted). It never holds a
// token, code, verifier, state value or client id, and it reads no keyring
// item.
class Diagnostics : public QObject {
    Q_OBJECT

public:
    // What the keyring service said when asked over D-Bus.
    enum class KeyringState { unknown, checking, noService, notAnswering, locked, unlocked, noDefaultKeyring };

    struct Report {
        QString version;
        QString qtVersion;
        QString platform;        // Qt's platform plugin: xcb, wayland, offscreen
        QString operatingSystem; // PRETTY_NAME of os-release
        QString desktop;         // XDG_CURRENT_DESKTOP
        QString sessionType;     // XDG_SESSION_TYPE
        QString language;
        QString engineBuilt;           // Qt WebEngine the helper was built with
        QString engineReported;        // what the sign-in window of this run reported, if one opened
        QStringList searchDirectories; // where both files are looked for, in order
        ResourceLocator::Lookup secrets;
        ResourceLocator::Lookup info;
        QStringList keysFromEnvironment; // names only
        DesktopConfiguration configuration;
        QString certificateAuthorities; // the extra CA file in use, and what it gave
        QStringList proxies;            // one line per host the app talks to
        bool signedIn = false;
        KeyringState keyring = KeyringState::unknown;
        QString keyringProvider; // who owns the Secret Service's name on the bus
        halvane::KeyringState lastSeenKeyring = halvane::KeyringState::available; // by the app's own calls
        std::optional<RecentLogLine> lastError;
        QList<RecentLogLine> recentLog;
        bool logToJournal = true;
    };

    using Sources = DiagnosticsSources;

    // Collects the report for this process, then asks for what takes time
    // (the keyring service, its provider, the operating system, the proxy,
    // the certificate authorities) off this thread, each under a deadline;
    // `changed` follows each answer.
    Diagnostics(const DesktopConfiguration& configuration, bool signedIn,
                halvane::KeyringState lastSeenKeyring = halvane::KeyringState::available, QObject* parent = nullptr,
                const Sources& sources = {});

    const Report& report() const { return m_report; }
    QString text() const { return format(m_report); }
    // Every slow fact has its answer, or its deadline has passed.
    bool isSettled() const { return m_pending == 0; }

    static QString format(const Report& report);
    static Report collect(const DesktopConfiguration& configuration, bool signedIn);

    // The PRETTY_NAME of an os-release file's text (NAME and VERSION when it
    // has none), unquoted; empty when neither is there.
    static QString osReleaseName(const QByteArray& contents);
    // "GNOME Keyring (gnome-keyring-daemon)" and the like, from the
    // provider's process name.
    static QString providerName(const QString& processName);

Q_SIGNALS:
    void changed();

private:
    void probeKeyring();
    void setKeyring(KeyringState state);
    // Runs `work` on a pool thread and hands its lines to `apply` when they
    // come within the deadline, else a line saying there was no answer.
    void askOffThread(std::function<QStringList()> work, std::function<void(const QStringList&)> apply);
    void settleOne();

    Report m_report;
    int m_pending = 0;
};

} // namespace halvane
