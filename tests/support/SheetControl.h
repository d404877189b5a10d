#pragma once

#include <QJsonObject>
#include <QLocalSocket>
#include <QString>
#include <QVariant>

#include <optional>

namespace halvane::test {

// The test's side of the test helper's control socket (see
// tests/webauth/SignInTestControl.h): reads what the sheet shows and acts as
// its user. Every call waits with a deadline and keeps the event loop going.
class SheetControl {
public:
    // Names the socket for every helper started from now on (through the
    // environment the helper inherits) and returns the name.
    static QString useFreshSocketName();

    // Connects to the helper that shows a sheet now; false when none shows
    // one within the deadline.
    bool waitForSheet(int timeoutMs = 30000);
    // True once no helper answers on the socket any more.
    bool waitForNoSheet(int timeoutMs = 15000);

    std::optional<QJsonObject> call(const QJsonObject& command, int timeoutMs = 10000);
    QJsonObject state();
    QVariant runScript(const QString& script);
    bool click(int x, int y);
    bool close();
    // A key as the user presses it, in QKeySequence's words ("Tab", "Escape").
    bool key(const QString& key);
    bool grab(const QString& path);
    void crash();
    // The helper's process id, 0 when none answers.
    qint64 processId();

private:
    bool connectOnce();
    QLocalSocket m_socket;
};

} // namespace halvane::test
