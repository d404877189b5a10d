#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace halvane::test {

// The states a desktop keyring can be in, made real on the test session's
// own gnome-keyring (never a stand-in back-end).
enum class KeyringCondition {
    unlocked,
    locked,              // the login collection locked over D-Bus
    noDefaultCollection, // the login collection deleted: the default alias points nowhere
    stopped,             // the daemon stopped with SIGSTOP: it holds the bus name and never answers
    noService,           // a bus that has no Secret Service and cannot start one
};

QString conditionName(KeyringCondition condition);

// Puts the test session's keyring into the condition (not noService, which
// needs a bus of its own). Locking and deleting cannot be undone without a
// prompt: do it in a child run (runInOwnTestSession). False on failure.
bool putKeyringInto(KeyringCondition condition);
// Lets a stopped daemon run again.
bool resumeKeyring();
// The daemon that owns org.freedesktop.secrets on the session bus, or 0.
qint64 keyringDaemonPid();

// Runs this program again with the arguments, in a test session of its own
// (a fresh bus and unlocked keyring); for noService, on a bus without any
// service at all. Its exit code, or -1 when it did not finish in time.
int runInOwnTestSession(const QStringList& arguments, KeyringCondition condition = KeyringCondition::unlocked,
                        const QProcessEnvironment& extra = {});

} // namespace halvane::test
