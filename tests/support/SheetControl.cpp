/*
 * Drives the sign-in sheet over a local socket, with one JSON object per line in each direction.
 * The socket's path travels in an environment variable, so useFreshSocketName() has to run before
 * the helper starts, and connectOnce() reads the variable at each attempt. Commands that expect an
 * answer go through call(), which connects when needed; the two waits poll it with "state", while
 * crash() writes without reading a reply.
 */
#include "support/SheetControl.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QTest>
#include <QUuid>

namespace halvane::test {

// Twelve hex digits of a UUID keep names apart while the path stays short, as a Unix socket
// address holds only about a hundred bytes.
QString SheetControl::useFreshSocketName()
{
    const QString name =
        QDir::tempPath() + QStringLiteral("/halvane-sheet-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    qputenv("HALVANE_SIGN_IN_TEST_CONTROL", name.toUtf8());
    return name;
}

// Drops any earlier connection first, along with its unread bytes, because connectToServer() does
// not work on a socket in use.
bool SheetControl::connectOnce()
{
    m_socket.abort();
    m_socket.connectToServer(qEnvironmentVariable("HALVANE_SIGN_IN_TEST_CONTROL"));
    return m_socket.waitForConnected(500);
}

// The deadline is checked between rounds, so a slow last call can overrun it by a little.
bool SheetControl::waitForSheet(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (m_socket.state() == QLocalSocket::ConnectedState || connectOnce()) {
            const std::optional<QJsonObject> answer = call({{QStringLiteral("op"), QStringLiteral("state")}}, 2000);
            if (answer && answer->value(QStringLiteral("shown")).toBool())
                return true;
            // A helper that does not answer may be on its way out; dropping the connection makes
            // the next round connect afresh. One that answers "not shown" is kept and asked again.
            if (!answer)
                m_socket.abort();
        }
        QTest::qWait(100);
    }
    return false;
}

// Connects anew each round, so a finished helper shows up as a failed connection. No answer within
// a second, or "shown" not true, counts as no sheet too.
bool SheetControl::waitForNoSheet(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (!connectOnce())
            return true;
        const std::optional<QJsonObject> answer = call({{QStringLiteral("op"), QStringLiteral("state")}}, 1000);
        if (!answer || !answer->value(QStringLiteral("shown")).toBool())
            return true;
        QTest::qWait(100);
    }
    return false;
}

std::optional<QJsonObject> SheetControl::call(const QJsonObject& command, int timeoutMs)
{
    if (m_socket.state() != QLocalSocket::ConnectedState && !connectOnce())
        return std::nullopt;
    m_socket.readAll(); // nothing stale
    m_socket.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    m_socket.flush();
    QDeadlineTimer deadline(timeoutMs);
    // A reply can arrive in pieces, so this waits for a whole line. That test comes before the
    // state check, so a reply sent just before the helper disconnects is still read.
    while (!m_socket.canReadLine()) {
        if (deadline.hasExpired() || m_socket.state() != QLocalSocket::ConnectedState)
            return std::nullopt;
        // Keeps this process's events served; the short wait below keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        m_socket.waitForReadyRead(20);
    }
    // A line that is not a JSON object gives an empty object, not nullopt.
    return QJsonDocument::fromJson(m_socket.readLine()).object();
}

qint64 SheetControl::processId()
{
    const std::optional<QJsonObject> answer = call({{QStringLiteral("op"), QStringLiteral("pid")}});
    return answer ? qint64(answer->value(QStringLiteral("pid")).toDouble()) : 0;
}

QJsonObject SheetControl::state()
{
    return call({{QStringLiteral("op"), QStringLiteral("state")}}).value_or(QJsonObject());
}

// An invalid QVariant means either no answer or an answer without "value".
QVariant SheetControl::runScript(const QString& script)
{
    const auto answer = call({{QStringLiteral("op"), QStringLiteral("runScript")}, {QStringLiteral("script"), script}});
    return answer ? answer->value(QStringLiteral("value")).toVariant() : QVariant();
}

// False both when nothing answers and when the reply lacks a true "ok"; close(), key() and grab()
// follow the same rule.
bool SheetControl::click(int x, int y)
{
    const auto answer =
        call({{QStringLiteral("op"), QStringLiteral("click")}, {QStringLiteral("x"), x}, {QStringLiteral("y"), y}});
    return answer && answer->value(QStringLiteral("ok")).toBool();
}

bool SheetControl::close()
{
    const auto answer = call({{QStringLiteral("op"), QStringLiteral("close")}});
    return answer && answer->value(QStringLiteral("ok")).toBool();
}

bool SheetControl::key(const QString& key)
{
    const auto answer = call({{QStringLiteral("op"), QStringLiteral("key")}, {QStringLiteral("key"), key}});
    return answer && answer->value(QStringLiteral("ok")).toBool();
}

bool SheetControl::grab(const QString& path)
{
    const auto answer = call({{QStringLiteral("op"), QStringLiteral("grab")}, {QStringLiteral("path"), path}});
    return answer && answer->value(QStringLiteral("ok")).toBool();
}

void SheetControl::crash()
{
    if (m_socket.state() == QLocalSocket::ConnectedState || connectOnce()) {
        m_socket.write(
            QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("crash")}}).toJson(QJsonDocument::Compact)
            + '\n');
        // Pushes the command out now, since no wait follows that would send it.
        m_socket.flush();
    }
}

} // namespace halvane::test
