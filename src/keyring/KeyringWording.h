#pragma once

#include "keyring/CredentialBackend.h"

#include <QString>

#include <optional>

namespace halvane {

// Every text a user reads about the desktop keyring, in one place. None of
// them carries a D-Bus path or a platform status: those go to the log.
struct KeyringWording {
    KeyringWording() = delete;

    static QString locked();
    static QString serviceUnavailable();
    static QString noDefaultCollection();
    static QString notAnswering();
    static QString denied();
    static QString noEncryption();
    static QString other();
    // Stands before the reason when a write failed.
    static QString savePrefix();

    // The login screen's line for the keyring as last seen; nothing while it
    // is usable.
    static std::optional<QString> stateLine(KeyringState state);
    // A failed write, as the sign-in's error line shows it.
    static QString saveFailure(KeyringState state);
    // Whether the text is one of the lines above about a keyring that cannot
    // be used (a state line or a failed write).
    static bool isStateText(const QString& text);
    // Whether the session's error line already says what the keyring's line
    // would (a failed write names the state's words after its prefix): the
    // screen then shows one line, not two that read alike.
    static bool errorSaysIt(const std::optional<QString>& error, const QString& keyringLine);
};

// A short name of the state for the log ("locked", "not answering").
QString keyringStateName(KeyringState state);

} // namespace halvane
