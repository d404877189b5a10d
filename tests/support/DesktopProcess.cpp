/*
 * Starts the desktop program as a child process and lets a test observe it through its stderr, its
 * exit and the session bus. The constructor launches it with a prepared environment. The waiting
 * methods then poll in 50 ms steps, and QTest::qWait processes events between polls, so the
 * QProcess state stays current. Everything read from stderr gathers in one buffer, so text seen by
 * one call is still there for the next. The bus probe is static and uses no process object: it
 * asks whichever instance owns the name.
 */
#include "support/DesktopProcess.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QTest>
#include <QVariantMap>

#include <csignal>
#include <sys/prctl.h>

namespace halvane::test {

QProcessEnvironment DesktopProcess::environment(const QList<QPair<QString, QString>>& values)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HALVANE_LOG_STDERR"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Applied after the defaults, so a caller can replace either of them. A null value removes the
    // variable, while an empty but non-null one sets it to empty.
    for (const auto& [name, value] : values) {
        if (value.isNull())
            env.remove(name);
        else
            env.insert(name, value);
    }
    return env;
}

DesktopProcess::DesktopProcess(const QStringList& arguments, const QProcessEnvironment& environment)
{
    m_process.setProcessEnvironment(environment);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // A test that dies must not leave the app behind on the bus.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The environment given may name another build of the program.
    m_process.start(
        environment.value(QStringLiteral("HALVANE_DESKTOP_BINARY"), qEnvironmentVariable("HALVANE_DESKTOP_BINARY")),
        arguments);
    // The result is not looked at: a program that fails to start leaves the state at NotRunning,
    // which isRunning() reports.
    m_process.waitForStarted(10000);
}

DesktopProcess::~DesktopProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString DesktopProcess::log()
{
    // Reading drains the pipe, hence the buffer. Decoding the whole buffer each time keeps a UTF-8
    // character split across two reads intact.
    m_stderr += m_process.readAllStandardError();
    return QString::fromUtf8(m_stderr);
}

bool DesktopProcess::waitForLog(const QString& text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (log().contains(text))
            return true;
        // Reads once more, since the last lines may have come in between the check above and the
        // exit.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return log().contains(text);
        QTest::qWait(50);
    }
}

std::optional<int> DesktopProcess::waitForExit(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(50);
    // Called for its side effect: it moves the remaining stderr output into the buffer.
    log();
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}

bool DesktopProcess::instanceAnswersOnBus(int timeoutMs)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.halvane.Desktop"), QStringLiteral("/org/halvane/Desktop"),
                                       QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    call << QVariantMap();
    // Never the bus starting an installed program in the instance's place.
    call.setAutoStartService(false);
    // Until the instance has claimed its name the bus answers for it.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Each call gets only what is left of the deadline, and at least 1 ms once that has
        // reached 0.
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(call, QDBus::Block, int(qMax<qint64>(deadline.remainingTime(), 1)));
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
        // Only a missing name is worth another try. Any other error, such as a timeout from an
        // owner that doesn't reply, ends the wait with false.
        const bool notThereYet = reply.errorName() == u"org.freedesktop.DBus.Error.ServiceUnknown"
                                 || reply.errorName() == u"org.freedesktop.DBus.Error.NameHasNoOwner";
        if (!notThereYet || deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
}

} // namespace halvane::test
