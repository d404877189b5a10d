#pragma once

class QProcess;

namespace halvane {

// The sign-in helper's stderr (its engine's own diagnostics, and those of the
// engine's child processes, which inherit it) written line by line to the
// application's log, redacted as Qt's own messages are. Bounded: each line
// is cut to engineLineLength characters, and after engineLineLimit lines of
// one helper the rest is read and dropped with one line saying so, so a
// chatty or hostile engine can neither flood the journal nor fill the pipe
// and stall itself. Call again after disconnecting the process's signals: the
// count carries on.
void forwardHelperDiagnostics(QProcess* process);

constexpr int engineLineLength = 1000;
constexpr int engineLineLimit = 200;

} // namespace halvane
