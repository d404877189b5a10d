#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace halvane::test {

// The real halvane-desktop executable (HALVANE_DESKTOP_BINARY) as a child
// process on the test's session bus, with its log on stderr. Ended with
// SIGTERM (then SIGKILL) when the object goes.
class DesktopProcess {
public:
    // The test's own environment plus the given values, the log on stderr
    // and the offscreen platform.
    static QProcessEnvironment environment(const QList<QPair<QString, QString>>& values);

    explicit DesktopProcess(const QStringList& arguments, const QProcessEnvironment& environment);
    ~DesktopProcess();

    DesktopProcess(const DesktopProcess&) = delete;
    DesktopProcess& operator=(const DesktopProcess&) = delete;

    // Waits, keeping the test's event loop running, until a line of the log
    // holds the text or the time is up.
    bool waitForLog(const QString& text, int timeoutMs);
    // Everything it wrote to stderr so far.
    QString log();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Waits for the process to leave on its own; its exit code, or nothing
    // when it was still running or crashed.
    std::optional<int> waitForExit(int timeoutMs);

    // The running instance answers "Activate" on the session bus only from
    // its event loop, so an answer means it started and is not stuck.
    static bool instanceAnswersOnBus(int timeoutMs);

private:
    QProcess m_process;
    QByteArray m_stderr;
};

} // namespace halvane::test
