/*
 * Puts the secret service on the session bus into a chosen condition, and reruns the current test
 * program in a session of its own so that this happens away from the caller's. Queries and changes
 * go through the gdbus command, whose printed reply is parsed as text; an empty string means the
 * call failed. Four conditions are reached from inside a running session by putKeyringInto(). The
 * one without any service has to be arranged beforehand, by runInOwnTestSession() starting a bus
 * that can't activate services.
 */
#include "support/KeyringStates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

namespace halvane::test {

namespace {

// Gives the trimmed standard output, or an empty string when the program didn't start, timed out,
// crashed or exited with a nonzero code. A successful gdbus call prints at least "()", so callers
// can take empty as failure.
QString run(const QString& program, const QStringList& arguments, int timeoutMs = 15000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        // Does nothing to a process that has already ended; after a timeout it makes sure none is
        // left running.
        process.kill();
        process.waitForFinished();
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString secretsCall(const QString& objectPath, const QString& method, const QStringList& arguments = {})
{
    return run(QStringLiteral("gdbus"),
               QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                           QStringLiteral("org.freedesktop.secrets"), QStringLiteral("--object-path"), objectPath,
                           QStringLiteral("--method"), method}
                   + arguments);
}

const QString servicePath = QStringLiteral("/org/freedesktop/secrets");

// "(objectpath '/org/freedesktop/secrets/collection/login',)" → the path.
QString defaultCollectionPath()
{
    const QString reply = secretsCall(servicePath, QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"),
                                      {QStringLiteral("default")});
    // The path is what stands between the first two quotes. In "(objectpath '/',)" they are at 12
    // and 14, which leaves "/".
    const qsizetype start = reply.indexOf(u'\'');
    const qsizetype end = reply.indexOf(u'\'', start + 1);
    if (start < 0 || end < 0)
        return QString();
    const QString path = reply.mid(start + 1, end - start - 1);
    // The service answers "/" when no collection has the alias, so that counts as none.
    return path == u"/" ? QString() : path;
}

} // namespace

QString conditionName(KeyringCondition condition)
{
    switch (condition) {
    case KeyringCondition::unlocked:
        return QStringLiteral("unlocked");
    case KeyringCondition::locked:
        return QStringLiteral("locked");
    case KeyringCondition::noDefaultCollection:
        return QStringLiteral("no-default-collection");
    case KeyringCondition::stopped:
        return QStringLiteral("stopped");
    case KeyringCondition::noService:
        return QStringLiteral("no-service");
    }
    // Reached only by a value outside the enumerators.
    return QString();
}

qint64 keyringDaemonPid()
{
    const QString reply =
        run(QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                                      QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                                      QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
                                      QStringLiteral("org.freedesktop.secrets")});
    // "(uint32 1234,)"
    QString digits;
    // Skips everything up to the first space, or the 32 of "uint32" would end up in the number.
    // "1234,)" then gives 1234, and an empty reply gives 0, which callers treat as no daemon.
    for (const QChar c : reply.section(u' ', 1))
        if (c.isDigit())
            digits.append(c);
    return digits.toLongLong();
}

bool putKeyringInto(KeyringCondition condition)
{
    switch (condition) {
    // Changes nothing: the session is expected to begin in this condition.
    case KeyringCondition::unlocked:
        return true;
    case KeyringCondition::locked: {
        const QString collection = defaultCollectionPath();
        // The argument is an array of object paths in gdbus text form, such as
        // ['/org/freedesktop/secrets/collection/login'].
        return !collection.isEmpty()
               && !secretsCall(servicePath, QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                               {QStringLiteral("['%1']").arg(collection)})
                       .isEmpty();
    }
    case KeyringCondition::noDefaultCollection: {
        const QString collection = defaultCollectionPath();
        // Looks the alias up again after the deletion, so true also means that no default
        // collection is found any more.
        return !collection.isEmpty()
               && !secretsCall(collection, QStringLiteral("org.freedesktop.Secret.Collection.Delete")).isEmpty()
               && defaultCollectionPath().isEmpty();
    }
    case KeyringCondition::stopped: {
        const qint64 pid = keyringDaemonPid();
        // A stopped process keeps its connection and its bus name, so calls to it go unanswered
        // instead of failing at once. The check on pid matters because kill() with 0 would signal
        // the caller's whole process group.
        return pid > 0 && ::kill(pid_t(pid), SIGSTOP) == 0;
    }
    // Can't be reached from within a session; runInOwnTestSession() prepares it before the program
    // starts.
    case KeyringCondition::noService:
        return false;
    }
    return false;
}

// Undoes the stopped condition, after which the daemon can go on to answer the calls waiting for
// it.
bool resumeKeyring()
{
    // Asking the bus for the owner's pid needs no answer from the daemon.
    const qint64 pid = keyringDaemonPid();
    return pid > 0 && ::kill(pid_t(pid), SIGCONT) == 0;
}

// Returns the child's exit code, -1 when it didn't finish in time or crashed, and -2 when the
// separate bus couldn't be set up. Only noService changes what is done here. The condition is not
// passed on to the child, so the arguments or extra variables must tell it what to do.
int runInOwnTestSession(const QStringList& arguments, KeyringCondition condition, const QProcessEnvironment& extra)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extra);
    child.setProcessChannelMode(QProcess::ForwardedChannels);

    // Holds the bus configuration and the socket. Declared before the bus, it is destroyed after
    // it, also on the early returns.
    QTemporaryDir dir;
    QProcess bus;
    if (condition == KeyringCondition::noService) {
        // The desktop's own session bus configuration, less every place a
        // service could be started from.
        QFile stock(QStringLiteral("/usr/share/dbus-1/session.conf"));
        if (!stock.open(QIODevice::ReadOnly))
            return -2;
        QByteArray text;
        for (const QByteArray& line : stock.readAll().split('\n')) {
            // Works on whole lines: one that names a service directory or pulls in another file is
            // left out, and the listen line is replaced so the socket lies in the temporary
            // directory.
            if (line.contains("servicedir") || line.contains("includedir") || line.contains("<include "))
                continue;
            text += line.contains("<listen>") ? "<listen>unix:dir=" + dir.path().toUtf8() + "</listen>" : line;
            text += '\n';
        }
        const QString configPath = dir.filePath(QStringLiteral("bus.conf"));
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly))
            return -2;
        config.write(text);
        config.close();
        // Without forking, the daemon remains this QProcess's own child and can be killed below.
        // It prints its address on standard output, so the first readable output gives the address
        // to connect to.
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + configPath,
                                                  QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!bus.waitForReadyRead(5000))
            return -2;
        // Inserted after the extra variables, so the new bus wins over an address given there.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.readLine()).trimmed());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), arguments);
    } else {
        child.setProcessEnvironment(env);
        // The script receives this program's path and then its arguments.
        child.start(QStringLiteral("bash"),
                    QStringList{QStringLiteral(HALVANE_TEST_SESSION_SCRIPT), QCoreApplication::applicationFilePath()}
                        + arguments);
    }
    const bool finished = child.waitForFinished(90000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    // The bus has to outlive the child, so it is ended only here; on the script path it was never
    // started.
    if (bus.state() != QProcess::NotRunning) {
        bus.kill();
        bus.waitForFinished();
    }
    return finished && child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

} // namespace halvane::test
