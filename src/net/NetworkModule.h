#pragma once

#include "net/NetworkModuleInterface.h"

#include <QFuture>
#include <QString>

namespace halvane {

// Finds and opens the network module once per process, off the calling
// thread. It is looked for beside the program (the build tree, where tests
// find it the same way), then where the installation puts it relative to the
// program, then at the installation's absolute place; never on a search path
// the environment can change.
namespace NetworkModule {

struct Loaded {
    const NetworkModuleInterface* module = nullptr;
    QString problem; // why there is no module, for the log and the screen
};

// Finished once the module is open (or could not be). Cheap after the first
// call. withTrust: also starts the TLS library's loading right after.
QFuture<Loaded> load(bool withTrust = false);
// The same, waiting for it: for threads that may block (never the GUI's).
Loaded loadNow();

// Opens the first of these that is the network module of this very build,
// saying why each other one is not. load() asks the program's places.
Loaded openFirst(const QStringList& paths);

} // namespace NetworkModule

} // namespace halvane
