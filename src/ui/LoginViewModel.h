#pragma once

#include "config/DesktopConfiguration.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace halvane {

class SessionStore;
class CognitoWebAuthCoordinator;

// The login screen's state and actions. Held by shared pointer: a sign-in
// keeps its screen's state alive until it ends, so a screen discarded while
// the browser is open is never written after it was freed.
class LoginViewModel : public QObject, public std::enable_shared_from_this<LoginViewModel> {
    Q_OBJECT

public:
    struct SummaryRow {
        QString label; // without the ":"
        QString value;
        bool operator==(const SummaryRow&) const = default;
    };

    static std::shared_ptr<LoginViewModel> create(SessionStore& session, CognitoWebAuthCoordinator& cognito);

    bool isBusy() const { return m_isBusy; }
    // While a sign-in waits for the default browser or the sign-in window,
    // the user may give up waiting: a browser that never comes back, or a
    // window that no longer answers, would otherwise leave no way out but
    // quitting.
    bool isCancelAvailable() const { return m_isBusy; }
    // What the busy row says the sign-in waits for: the desktop's unlock
    // prompt, then the browser.
    QString busyText() const;
    const QString& banner() const { return m_banner; }
    // Disabled by an incomplete configuration, else exactly while busy.
    bool isSignInEnabled() const;

    static QList<SummaryRow> summaryRows(const DesktopConfiguration& config);
    // The screen's error line: the session's last error, else why the
    // configuration is refused for cleartext.
    std::optional<QString> errorLine() const;

    // Runs one whole sign-in sequence; never throws. The returned task may be
    // dropped: the sequence continues on its own.
    QCoro::Task<> startSignIn();
    // Ends a sign-in waiting for the browser or the sign-in window as if the
    // user had cancelled it; before the browser or the window opened, the
    // sequence stops there. A code being exchanged is not cancelled.
    void cancelSignIn();
    void reload();

    // In the user's language, so asked for each time they are shown.
    static QString signedInBanner();
    static QString cancelledBanner();
    static QString reloadedBanner();
    static QString noIdTokenError();
    static QString waitingForBrowserText();
    static QString waitingForKeyringText();

Q_SIGNALS:
    void changed();

private:
    LoginViewModel(SessionStore& session, CognitoWebAuthCoordinator& cognito);
    // Before a sign-in: unlock a locked keyring, refuse when none can keep
    // the tokens, renew a kept session. Whether the sign-in should go on.
    QCoro::Task<bool> prepareKeyring();
    void setBusy(bool busy);
    void setWaitsForKeyring(bool waits);
    void setBanner(const QString& banner);

    QPointer<SessionStore> m_session;
    QPointer<CognitoWebAuthCoordinator> m_cognito;
    bool m_isBusy = false;
    bool m_signInRunning = false;
    bool m_cancelRequested = false;
    bool m_waitsForKeyring = false;
    QString m_banner;
};

} // namespace halvane
