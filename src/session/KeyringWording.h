#pragma once

#include "session/CredentialBackend.h"

#include <QString>
#include <optional>

namespace halvane {

// Every text a user reads about the desktop keyring, in one place. None of
// them carries a D-Bus path or a platform status: those go to the log.
struct KeyringWording {
    KeyringWording() = delete;

    static inline const QString locked =
        QStringLiteral("The keyring is locked, so Halvane cannot read or keep your sign-in. Press \u201cSign "
                       "in with Cognito "
                       "(Hosted UI)\u201d to unlock it, or unlock it yourself: on GNOME, in Passwords and "
                       "Keys (Seahorse) unlock "
                       "the \u201cLogin\u201d keyring; on KDE, open the wallet in KWallet Manager.");
    static inline const QString serviceUnavailable = QStringLiteral(
        "No keyring service is running, so Halvane cannot keep your sign-in. On GNOME, install and start "
        "GNOME "
        "Keyring (gnome-keyring); on KDE, enable the KDE Wallet subsystem in System Settings. Then sign in.");
    static inline const QString noDefaultCollection =
        QStringLiteral("The keyring has no default collection to keep your sign-in in. On GNOME, create a "
                       "keyring in Passwords "
                       "and Keys (Seahorse) and set it as default; on KDE, create a wallet in KWallet "
                       "Manager. Then sign in.");
    static inline const QString notAnswering = QStringLiteral(
        "The keyring service is not answering, so Halvane cannot read or keep your sign-in. Log out of the "
        "desktop and back in, or restart the keyring (gnome-keyring-daemon on GNOME, kwalletd on KDE), then "
        "sign in.");
    static inline const QString denied = QStringLiteral(
        "The keyring refused access to the sign-in. Allow Halvane in the keyring's prompt, then sign in.");
    static inline const QString other =
        QStringLiteral("The keyring reported an error. Halvane's log (journalctl --user -t halvane-desktop) "
                       "has the details.");

    static inline const QString savePrefix = QStringLiteral("Could not save the sign-in to the keyring: ");

    // The login screen's line for the keyring as last seen; nothing while it
    // is usable.
    static std::optional<QString> stateLine(KeyringState state);
    // A failed write, as the sign-in's error line shows it.
    static QString saveFailure(KeyringState state);
};

// A short name of the state for the log ("locked", "not answering").
QString keyringStateName(KeyringState state);

} // namespace halvane
