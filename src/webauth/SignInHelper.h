#pragma once

#include "platform/SignInHelperProtocol.h"
#include "webauth/ExtraCaVerifier.h"
#include "webauth/SheetAuthorities.h"
#include "webauth/SignInSheetWindow.h"
#include "webauth/SignInWebPage.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

class QTimer;
class QWebEngineProfile;

namespace halvane {

class HelperPipe;

// The sign-in helper program: runs one request of the application and
// answers it exactly once, then quits. A "signIn" request shows the sheet;
// an "endSession" request visits the logout page unseen and forgets the
// browser's stored sign-in. The helper also quits, without an answer, when
// the application cancels or its pipe closes.
class SignInHelper : public QObject {
    Q_OBJECT

public:
    // The hidden logout visit gives up after this; the sign-out never waits for it.
    static constexpr std::chrono::seconds logoutDeadline{6};

    // systemCaDirectory: the certificate store the sheet's extra check reads.
    explicit SignInHelper(const SignInHelperProtocol::Request& request,
                          const QString& systemCaDirectory = SheetAuthorities::systemDirectory(),
                          QObject* parent = nullptr);
    // extraAuthorities: read beforehand from authoritySources(request, ...).
    SignInHelper(SignInHelperProtocol::Request request, std::unique_ptr<ExtraCaVerifier> extraAuthorities,
                 QObject* parent = nullptr);
    ~SignInHelper() override;

    // The authorities the sheet trusts beyond the engine's own for this request.
    static AuthoritySources authoritySources(const SignInHelperProtocol::Request& request,
                                             const QString& systemCaDirectory);

    void start();

    // The sheet while it is shown (signIn requests only).
    SignInSheetWindow* sheet() const { return m_sheet; }

private:
    void startSignIn(const SignInHelperProtocol::SignInRequest& request);
    void startEndSession(const SignInHelperProtocol::EndSessionRequest& request);
    void answer(const SignInHelperProtocol::Answer& message);
    void quitSoon();
    // Hides the sheet and stops listening to it; an answer is final.
    void closeSheet();
    void forgetAndEnd();

    SignInHelperProtocol::Request m_request;
    HelperPipe* m_pipe = nullptr;
    std::unique_ptr<ExtraCaVerifier> m_extraAuthorities;
    QWebEngineProfile* m_profile = nullptr;
    QPointer<SignInSheetWindow> m_sheet;
    QPointer<SignInWebPage> m_hiddenPage;
    QTimer* m_heartbeat = nullptr;
    bool m_answered = false;
    bool m_quitting = false;
};

} // namespace halvane
