/*
 * Runs the local Node server for the end-to-end tests as a child process. The constructor starts
 * it, blocks until it prints a ready line naming a JSON file, and loads that file; the destructor
 * stops the process. Each failure during start-up stores an error text and returns early without
 * throwing, so an object can exist without a usable server behind it.
 */
#include "DevStack.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/prctl.h>

namespace halvane::test {

QString DevStack::sourceDir()
{
    return qEnvironmentVariable("HALVANE_SOURCE_DIR");
}

DevStack::DevStack()
{
    const QString devstack = sourceDir() + QStringLiteral("/devstack");
    if (!QFileInfo::exists(devstack + QStringLiteral("/node_modules/oidc-provider"))) {
        m_error = QStringLiteral("devstack/node_modules is missing: run `npm ci` in devstack/ (scripts/test.sh does)");
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DEVSTACK_RUN_DIR"), m_runDir.path());
    env.insert(QStringLiteral("DEVSTACK_PORT"), QStringLiteral("0"));
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(devstack);
    // Standard error goes to a file that log() can read at any time, which leaves standard output
    // to the ready line.
    m_process.setStandardErrorFile(m_runDir.filePath(QStringLiteral("stack.log")));
    // A test that crashes must not leave the stack running, holding the
    // test runner's pipes open.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(QStringLiteral("node"), {QStringLiteral("server.mjs")});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("node did not start: ") + m_process.errorString();
        return;
    }
    // The line may arrive in pieces, so output is gathered until a newline appears. The 30 seconds
    // apply to each wait, not to the whole start.
    QByteArray out;
    while (!out.contains('\n')) {
        if (!m_process.waitForReadyRead(30000)) {
            m_error = QStringLiteral("the stack did not report ready: ") + QString::fromUtf8(log());
            return;
        }
        out += m_process.readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("devstack ready ")) {
        m_error = QStringLiteral("unexpected first line from the stack: ") + QString::fromUtf8(line);
        return;
    }
    // The prefix is 15 characters long, its final space included, so the rest is the path.
    QFile info(QString::fromUtf8(line.mid(15)));
    if (!info.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("devstack.json cannot be read");
        return;
    }
    m_info = QJsonDocument::fromJson(info.readAll()).object();
}

DevStack::~DevStack()
{
    // The server first gets 10 seconds to end by itself, then it is killed and waited for.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool DevStack::revokeRefreshTokens()
{
    // The hook answers on 127.0.0.1 only; curl keeps this free of the app's
    // own HTTP client, whose behaviour is what the tests look at.
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-fsS"), QStringLiteral("--cacert"), caFile(), QStringLiteral("-X"),
                QStringLiteral("POST"), issuer() + QStringLiteral("/devstack/revoke-refresh-tokens")});
    // The -f option makes curl exit with an error on an HTTP failure status, so exit code 0 means
    // the request was accepted.
    return curl.waitForFinished(15000) && curl.exitCode() == 0;
}

QByteArray DevStack::log() const
{
    QFile file(m_runDir.filePath(QStringLiteral("stack.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace halvane::test
