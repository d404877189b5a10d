#pragma once

#include "platform/SignInHelperProtocol.h"
#include "platform/SignInSheet.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <vector>

namespace halvane {

// The sign-in sheet of the application (the "sign-in window" its texts name): the sign-in helper
// program (the only one that links the browser engine), started when start()
// is called and spoken to over its stdin and stdout (SignInHelperProtocol).
// Its sheet sits over the application's window without blocking it. The
// completion runs exactly once, from the event loop: with the callback URL,
// or with a SignInSheetError for a cancel, a page or certificate the
// helper refused, or a helper that failed, died, said something it should
// not, or stopped answering: nothing within the start deadline, or no
// heartbeat for the silence deadline while the sheet is up. Dropping the
// session ends the helper: asked to, then SIGTERM after retireGrace, then
// SIGKILL after killGrace more.
class HelperSignInSheet final : public QObject, public SignInSheet {
    Q_OBJECT

public:
    // How long the helper may take to put its sheet on screen (a cold start
    // of the engine on a loaded machine takes seconds).
    static constexpr std::chrono::seconds startDeadline{30};
    // How long a shown sheet's helper may stay silent: two heartbeats
    // missed, and a second to spare.
    static constexpr std::chrono::seconds silenceDeadline{2 * SignInHelperProtocol::heartbeatInterval
                                                          + std::chrono::seconds(1)};
    // A helper no longer wanted is asked to leave; past this it is sent
    // SIGTERM, and past killGrace more, SIGKILL.
    static constexpr std::chrono::seconds retireGrace{3};
    static constexpr std::chrono::seconds killGrace{2};
    // At quit there is no event loop left to wait in: every helper gets
    // SIGTERM, and SIGKILL when it has not gone within this.
    static constexpr std::chrono::milliseconds quitGrace{1000};

    struct Deadlines {
        std::chrono::milliseconds start = startDeadline;
        std::chrono::milliseconds silence = silenceDeadline;
    };

    HelperSignInSheet(QString helperPath, QUrl url, QString callbackScheme, SignInSheetCompletion completion);
    HelperSignInSheet(QString helperPath, QUrl url, QString callbackScheme, SignInSheetCompletion completion,
                      Deadlines deadlines);
    ~HelperSignInSheet() override;

    void setPresentationAnchor(QWindow* anchor) override;
    void setPrefersEphemeralWebBrowserSession(bool ephemeral) override;
    bool start() override;

    // Ends the sheet as the user's cancel would; the completion reports it so.
    void cancel() override;

    // Ends every helper still running, at once (quitting): SIGTERM, then
    // SIGKILL for those still there after quitGrace. The application calls
    // it when its event loop ends.
    static void endAllHelpers();

    // The helper beside this executable (a build tree), else the installed
    // one; empty when there is neither.
    static QString locateHelper();
    // The browser engine's versions as the last sign-in window of this run
    // reported them; empty before the first. Main thread.
    static QString reportedEngine();

Q_SIGNALS:
    // The sheet is on screen.
    void shown();

private:
    void launch();
    SignInHelperProtocol::SignInRequest request() const;
    void readAnswers();
    void handleMessage(const SignInHelperProtocol::Answer& message);
    void helperEnded(int exitCode, QProcess::ExitStatus status);
    void fail(const QString& detail);
    void finish(std::optional<QUrl> callbackURL, std::exception_ptr error);
    void releaseProcess();
    void silenceReached();

    QString m_helperPath;
    QUrl m_url;
    QString m_callbackScheme;
    SignInSheetCompletion m_completion;
    QPointer<QWindow> m_anchor;
    bool m_ephemeral = false;
    bool m_started = false;
    bool m_finished = false;
    bool m_shown = false;
    QProcess* m_process = nullptr;
    SignInHelperProtocol::LineBuffer m_lines;
    QTimer m_startTimer;
    QTimer m_silenceTimer;
};

class HelperSignInSheetFactory : public SignInSheetFactory {
public:
    // How long the hidden visit to the logout page may keep its helper.
    static constexpr std::chrono::seconds endSessionDeadline{10};

    // An empty path looks for the helper with locateHelper() at each use.
    explicit HelperSignInSheetFactory(QString helperPath = {});

    std::unique_ptr<SignInSheet> create(const QUrl& url, const QString& callbackScheme,
                                        SignInSheetCompletion completion) override;
    // Ends any open sheet, then lets a hidden helper visit the logout page
    // with the sheet's browser state and forget that state. Returns at once.
    void endRememberedSignIn(const std::optional<QUrl>& logoutURL, const QString& callbackScheme) override;

private:
    QString helperPath() const;

    QString m_helperPath;
    std::vector<QPointer<HelperSignInSheet>> m_sessions;
};

} // namespace halvane
