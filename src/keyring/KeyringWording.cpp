/*
 * Turns a KeyringState into translated text for the user and into a short untranslated name for
 * the log. stateLine() picks the sentence for a state, and saveFailure() puts the save prefix
 * before that same sentence. isStateText() and errorSaysIt() work backwards from finished text, by
 * comparing strings, so they depend on both being built the same way each time. Nothing is stored:
 * the texts are looked up again at each call.
 */
#include "keyring/KeyringWording.h"

#include <QCoreApplication>

namespace halvane {

QString KeyringWording::locked()
{
    // The context and the English source together are the key of the translation, so a changed
    // word here shows in English until the catalogues follow.
    return QCoreApplication::translate(
        "KeyringWording",
        "The keyring is locked, so Halvane cannot read or keep your sign-in. Press \u201cSign in with Cognito "
        "(Hosted UI)\u201d to unlock it, or unlock it yourself: on GNOME, unlock the \u201cLogin\u201d keyring in "
        "Passwords and Keys (Seahorse); on KDE, open the wallet in KWallet Manager.");
}

QString KeyringWording::serviceUnavailable()
{
    return QCoreApplication::translate(
        "KeyringWording",
        "No keyring service is running, so Halvane cannot keep your sign-in. On GNOME, install and start GNOME "
        "Keyring (gnome-keyring); on KDE, enable the KDE Wallet subsystem in System Settings. Then sign in.");
}

QString KeyringWording::noDefaultCollection()
{
    return QCoreApplication::translate(
        "KeyringWording",
        "The keyring has no default collection to keep your sign-in in. On GNOME, create a keyring in Passwords "
        "and Keys (Seahorse) and set it as default; on KDE, create a wallet in KWallet Manager. Then sign in.");
}

QString KeyringWording::notAnswering()
{
    return QCoreApplication::translate(
        "KeyringWording",
        "The keyring service is not answering, so Halvane cannot read or keep your sign-in. Log out of the "
        "desktop and back in, or restart the keyring (gnome-keyring-daemon on GNOME, kwalletd on KDE), then "
        "sign in.");
}

QString KeyringWording::denied()
{
    return QCoreApplication::translate(
        "KeyringWording", "The keyring refused access to the sign-in. Allow Halvane in the keyring's prompt, then "
                          "sign in.");
}

// classify() in the back-end picks this state from the error's message, before it looks at domain
// or code.
QString KeyringWording::noEncryption()
{
    return QCoreApplication::translate(
        "KeyringWording",
        "KWallet cannot hand your sign-in over securely: its encryption plugin is missing. Install the package "
        "libqca-qt5-2-plugins (sudo apt install libqca-qt5-2-plugins), log out of the desktop and back in, then "
        "sign in.");
}

QString KeyringWording::other()
{
    return QCoreApplication::translate(
        "KeyringWording",
        "The keyring reported an error. Halvane's log (journalctl --user -t halvane-desktop) has the details.");
}

QString KeyringWording::savePrefix()
{
    // The trailing space belongs to the text: saveFailure() joins the reason directly to it, so a
    // translation has to keep it.
    return QCoreApplication::translate("KeyringWording", "Could not save the sign-in to the keyring: ");
}

std::optional<QString> KeyringWording::stateLine(KeyringState state)
{
    switch (state) {
    case KeyringState::available:
        return std::nullopt;
    case KeyringState::serviceUnavailable:
        return serviceUnavailable();
    case KeyringState::locked:
        return locked();
    case KeyringState::noDefaultCollection:
        return noDefaultCollection();
    case KeyringState::notAnswering:
        return notAnswering();
    case KeyringState::denied:
        return denied();
    case KeyringState::noEncryption:
        return noEncryption();
    case KeyringState::other:
        // Leaves the switch for the general text below, which a value outside the enumeration
        // would get too.
        break;
    }
    return other();
}

QString KeyringWording::saveFailure(KeyringState state)
{
    // The state's sentence goes in unchanged, because errorSaysIt() searches for it whole. For
    // `available` there is none, so the result is the prefix plus other().
    return savePrefix() + stateLine(state).value_or(other());
}

bool KeyringWording::isStateText(const QString& text)
{
    // `available` is left out: it has no state line, and its saveFailure() text equals that of
    // `other`. A new state has to be added here by hand, as the compiler does not check this list.
    for (const KeyringState state :
         {KeyringState::serviceUnavailable, KeyringState::locked, KeyringState::noDefaultCollection,
          KeyringState::notAnswering, KeyringState::denied, KeyringState::noEncryption, KeyringState::other}) {
        // Whole texts are compared, so the prefix alone or a sentence with more words around it
        // does not match.
        if (text == stateLine(state) || text == saveFailure(state))
            return true;
    }
    return false;
}

bool KeyringWording::errorSaysIt(const std::optional<QString>& error, const QString& keyringLine)
{
    // No error gives false. An empty line would count as contained in any error, so callers should
    // pass a real state line.
    return error && error->contains(keyringLine);
}

// Not passed through translate(), so the log reads the same in every language.
QString keyringStateName(KeyringState state)
{
    switch (state) {
    case KeyringState::available:
        return QStringLiteral("available");
    case KeyringState::serviceUnavailable:
        return QStringLiteral("no service");
    case KeyringState::locked:
        return QStringLiteral("locked");
    case KeyringState::noDefaultCollection:
        return QStringLiteral("no default collection");
    case KeyringState::notAnswering:
        return QStringLiteral("not answering");
    case KeyringState::denied:
        return QStringLiteral("denied");
    case KeyringState::noEncryption:
        return QStringLiteral("no encryption (QCA's crypto plugin missing)");
    case KeyringState::other:
        break;
    }
    return QStringLiteral("error");
}

} // namespace halvane
