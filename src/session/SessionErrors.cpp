/*
 * Gives the two session errors their user-facing text, borrowing wording defined elsewhere instead
 * of holding strings of its own.
 */
#include "session/SessionErrors.h"

#include "keyring/KeyringWording.h"
#include "session/SessionStore.h"

namespace halvane {

QString KeyringReadError::localizedDescription() const
{
    return KeyringWording::stateLine(m_state).value_or(KeyringWording::other());
}

QString SessionEndedError::localizedDescription() const
{
    return SessionStore::sessionExpiredMessage();
}

} // namespace halvane
