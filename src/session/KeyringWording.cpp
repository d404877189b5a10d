/*
 * Maps a keyring state to text: stateLine and saveFailure give sentences for the user,
 * keyringStateName a short tag. Nothing is held here, the sentences are constants of the struct.
 */
#include "session/KeyringWording.h"

namespace halvane {

std::optional<QString> KeyringWording::stateLine(KeyringState state) {
    switch (state) {
    case KeyringState::available:
        return std::nullopt;
    case KeyringState::serviceUnavailable:
        return serviceUnavailable;
    case KeyringState::locked:
        return locked;
    case KeyringState::noDefaultCollection:
        return noDefaultCollection;
    case KeyringState::notAnswering:
        return notAnswering;
    case KeyringState::denied:
        return denied;
    case KeyringState::other:
        return other;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new state lacks a case.
    return other;
}

QString KeyringWording::saveFailure(KeyringState state) {
    // "available" has no line of its own, so a write that failed in that state ends with the
    // general error text.
    return savePrefix + stateLine(state).value_or(other);
}

QString keyringStateName(KeyringState state) {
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
    case KeyringState::other:
        break;
    }
    return QStringLiteral("error");
}

} // namespace halvane
