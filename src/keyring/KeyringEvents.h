#pragma once

#include "keyring/CredentialBackend.h"

#include <QObject>

namespace halvane {

// What the token store learns as its calls end, announced on the main
// thread, so the session state follows without asking the keyring again.
class KeyringEvents : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    // The keyring's state changed (a call ran out of time, or answered after
    // one had).
    void stateChanged(KeyringState state);
    // A write or delete of "id_token" was answered: whether one is stored now.
    void idTokenStored(bool present);
};

// One pending call on the keyring thread; emits once when its answer is in.
class KeyringCall : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void answered();
};

} // namespace halvane
