/*
 * Lets a test drive the sign-in sheet from another process, over a local socket that is opened
 * only when an environment variable names it. Readable data on a connection leads to serve(),
 * which takes each complete line as a JSON command, looks up the helper's current sheet and acts
 * on it. Answers go back on the same socket as one compact JSON line, at once except for
 * runScript, whose answer waits for the page.
 */
#include "SignInTestControl.h"

#include "webauth/SignInHelper.h"
#include "webauth/SignInSheetWindow.h"
#include "webauth/SignInWebPage.h"

#include <QApplication>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTest>
#include <QWebEngineView>
#include <QWindow>

#include <cstdlib>

namespace halvane {

namespace {

// "page" while the keyboard is in the web view (its focus proxy included),
// else the focused widget's object name; empty when nothing has the focus.
QString focusName(SignInSheetWindow* sheet)
{
    // Needs a non-null sheet; serve() calls this only after its null check.
    QWidget* focused = QApplication::focusWidget();
    if (!focused)
        return {};
    if (focused == sheet->view() || sheet->view()->isAncestorOf(focused))
        return QStringLiteral("page");
    return focused->objectName();
}

} // namespace

SignInTestControl::SignInTestControl(SignInHelper& helper)
    : m_helper(helper)
{
    const QString name = qEnvironmentVariable("HALVANE_SIGN_IN_TEST_CONTROL");
    // Without a name no server is created, m_server stays null and the object does nothing.
    if (name.isEmpty())
        return;
    m_server = new QLocalServer(this);
    // On Unix a process that died by abort leaves its socket file behind, and listen() would then
    // fail because the name is in use.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name))
        qWarning("test control: cannot listen on %s", qPrintable(name));
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection())
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
    });
}

void SignInTestControl::serve(QLocalSocket* socket)
{
    // One readyRead may carry several commands or part of one. After {"op":"pid"}, a newline and
    // {"op":"st, the pid is answered and the rest stays buffered until its newline arrives.
    while (socket->canReadLine()) {
        // Malformed JSON yields an empty object, so op is empty and matches no command.
        const QJsonObject command = QJsonDocument::fromJson(socket->readLine()).object();
        const QString op = command.value(QStringLiteral("op")).toString();
        // The script callback may run after the client has hung up; the guarded pointer then reads
        // null and the answer is dropped.
        QPointer<QLocalSocket> reply(socket);
        auto send = [reply](const QJsonObject& answer) {
            if (reply)
                reply->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
        };
        SignInSheetWindow* sheet = m_helper.sheet();
        if (op == u"crash")
            std::abort();
        if (op == u"pid") {
            send({{QStringLiteral("pid"), QCoreApplication::applicationPid()}});
            continue;
        }
        // crash and pid are handled above, so they work with no sheet. Any other op gets
        // shown=false here, which lets a test poll until the sheet exists.
        if (!sheet) {
            send({{QStringLiteral("shown"), false}});
            continue;
        }
        if (op == u"state") {
            // The handle is null until the native window exists, and transient is then false.
            QWindow* handle = sheet->windowHandle();
            send({{QStringLiteral("shown"), sheet->isVisible()},
                  {QStringLiteral("host"), sheet->hostText()},
                  {QStringLiteral("connection"), sheet->connectionText()},
                  {QStringLiteral("notice"), sheet->noticeText()},
                  {QStringLiteral("accessibleName"), sheet->addressAccessibleName()},
                  {QStringLiteral("url"), sheet->page()->url().toString()},
                  {QStringLiteral("transient"), handle && handle->transientParent() != nullptr},
                  {QStringLiteral("focus"), focusName(sheet)},
                  {QStringLiteral("cancel"), sheet->cancelText()},
                  {QStringLiteral("engineSwitches"), qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")}});
        } else if (op == u"runScript") {
            // Runs asynchronously, so a pid command sent right behind this one is answered first.
            sheet->page()->runJavaScript(command.value(QStringLiteral("script")).toString(),
                                         [send](const QVariant& value) {
                                             send({{QStringLiteral("value"), QJsonValue::fromVariant(value)}});
                                         });
        } else if (op == u"click") {
            QWidget* view = sheet->view();
            // The point is in the coordinates of the widget that takes the input, and a missing x
            // or y counts as 0.
            QWidget* target = view->focusProxy() ? view->focusProxy() : view;
            const QPoint at(command.value(QStringLiteral("x")).toInt(), command.value(QStringLiteral("y")).toInt());
            QTest::mouseClick(target, Qt::LeftButton, {}, at);
            send({{QStringLiteral("ok"), true}});
        } else if (op == u"key") {
            // Where a user's key lands: the focused widget, else the window.
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : sheet;
            const QKeySequence key(command.value(QStringLiteral("key")).toString());
            // Only the first combination is pressed: "Ctrl+A, Ctrl+C" sends just Ctrl+A.
            QTest::keyClick(target, Qt::Key(key[0].key()), key[0].keyboardModifiers());
            send({{QStringLiteral("ok"), !key.isEmpty()}});
        } else if (op == u"close") {
            sheet->close();
            send({{QStringLiteral("ok"), true}});
        } else if (op == u"grab") {
            // ok is false when the image cannot be written, for instance with no path given.
            send({{QStringLiteral("ok"), sheet->grab().save(command.value(QStringLiteral("path")).toString())}});
        } else {
            send({{QStringLiteral("error"), QStringLiteral("unknown op")}});
        }
    }
}

} // namespace halvane
