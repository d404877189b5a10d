#pragma once

#include "config/DesktopConfiguration.h"
#include "config/ResourceLocator.h"
#include "keyring/CredentialBackend.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace halvane {

// What support needs to know about this installation, as plain text for the
// About box and its "Copy Diagnostics" button. Built only from public facts:
// versions, the desktop, where the configuration was looked for, the
// configuration's addresses, the keyring service's state and where the log
// goes. It never holds a token, code, verifier or state value, and it reads
// no keyring item.
class Diagnostics : public QObject {
    Q_OBJECT

public:
    // What the keyring service said when asked over D-Bus.
    enum class KeyringState { unknown, checking, noService, notAnswering, locked, unlocked, noDefaultKeyring };

    struct Report {
        QString version;
        QString qtVersion;
        QString platform;       // Qt's platform plugin: xcb, wayland, offscreen
        QString desktop;        // XDG_CURRENT_DESKTOP
        QString sessionType;    // XDG_SESSION_TYPE
        QString language;
        QStringList searchDirectories; // where both files are looked for, in order
        ResourceLocator::Lookup secrets;
        ResourceLocator::Lookup info;
        QStringList keysFromEnvironment; // names only
        DesktopConfiguration configuration;
        bool signedIn = false;
        KeyringState keyring = KeyringState::unknown;
        halvane::KeyringState lastSeenKeyring = halvane::KeyringState::available; // by the app's own calls
        bool logToJournal = true;
    };

    // Collects the report for this process, then asks the keyring service
    // for its state without waiting; `changed` follows its answer.
    Diagnostics(const DesktopConfiguration& configuration, bool signedIn,
                halvane::KeyringState lastSeenKeyring = halvane::KeyringState::available, QObject* parent = nullptr);

    const Report& report() const { return m_report; }
    QString text() const { return format(m_report); }

    static QString format(const Report& report);
    static Report collect(const DesktopConfiguration& configuration, bool signedIn);

Q_SIGNALS:
    void changed();

private:
    void probeKeyring();
    void setKeyring(KeyringState state);

    Report m_report;
};

} // namespace halvane
