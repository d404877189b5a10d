#pragma once

#include "common/UserFacingError.h"
#include "keyring/CredentialBackend.h"

namespace halvane {

// An authorized request found the keyring unable to give out the id token:
// it is not sent at all, and the check says what the keyring is like.
class KeyringReadError : public UserFacingError {
public:
    explicit KeyringReadError(KeyringState state)
        : m_state(state)
    {
    }
    KeyringState state() const { return m_state; }
    QString localizedDescription() const override;

private:
    KeyringState m_state;
};

// An authorized request found the session over: its refresh was answered
// with a refusal (everything is cleared), or a sign-out came first.
class SessionEndedError : public UserFacingError {
public:
    QString localizedDescription() const override;
};

} // namespace halvane
