#pragma once

#include <QObject>

class QLocalServer;
class QLocalSocket;

namespace halvane {

class SignInHelper;

// Test builds of the helper only: a local socket, named by
// HALVANE_SIGN_IN_TEST_CONTROL, through which a test reads what the sheet
// shows and acts as the user would (clicks, typing by script, closing).
// One JSON object a line each way:
//   {"op":"state"} -> {"shown","host","connection","notice","accessibleName","url","transient"}
//   {"op":"runScript","script"} -> {"value"}
//   {"op":"click","x","y"} -> {"ok"}     (a mouse click in the page)
//   {"op":"close"} -> {"ok"}             (the title bar's close button)
//   {"op":"grab","path"} -> {"ok"}       (a screenshot of the sheet)
//   {"op":"crash"}                       (the helper dies at once)
//   {"op":"pid"} -> {"pid"}              (the helper's process id)
class SignInTestControl : public QObject {
    Q_OBJECT

public:
    explicit SignInTestControl(SignInHelper& helper);

private:
    void serve(QLocalSocket* socket);

    SignInHelper& m_helper;
    QLocalServer* m_server = nullptr;
};

} // namespace halvane
