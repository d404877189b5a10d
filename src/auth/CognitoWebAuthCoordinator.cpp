/*
 * Prepares what a sign-in relies on and answers its side questions. Construction replaces missing
 * collaborators with the desktop's own, and later code counts on that when it picks a token
 * writer. The remaining helpers translate a sheet's error and find a window to attach to, without
 * changing any state.
 */
#include "auth/CognitoWebAuthCoordinator.h"

#include "auth/SignInContinuation.h"
#include "auth/TokenEndpointClient.h"

#include <QGuiApplication>
#include <QWindow>

namespace halvane {

CognitoWebAuthCoordinator::CognitoWebAuthCoordinator()
    : CognitoWebAuthCoordinator(Dependencies{})
{
}

CognitoWebAuthCoordinator::CognitoWebAuthCoordinator(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
    // The sheet factory gets no default here and may stay null. The keychain is filled whenever it
    // is empty, which makes dereferencing it in orKeyringWriter() valid.
    if (!m_dependencies.browser)
        m_dependencies.browser = makeDesktopBrowserLauncher();
    if (!m_dependencies.clock)
        m_dependencies.clock = Clock::system();
    if (!m_dependencies.keychain)
        m_dependencies.keychain.emplace(makeSecretServiceBackend());
}

CognitoWebAuthCoordinator::TokenWriter CognitoWebAuthCoordinator::orKeyringWriter(TokenWriter writer) const
{
    if (writer)
        return writer;
    // Captures copies instead of this, so the writer does not depend on the coordinator still
    // existing when the tokens arrive.
    return [keychain = *m_dependencies.keychain, clock = m_dependencies.clock](CognitoTokenResponse response) {
        return TokenEndpointClient::storeTokens(keychain, std::move(response), clock);
    };
}

CognitoWebAuthCoordinator::~CognitoWebAuthCoordinator() = default;

std::exception_ptr CognitoWebAuthCoordinator::mapSessionError(std::exception_ptr error)
{
    if (!error)
        return error;
    // An exception_ptr reveals its type only by being rethrown. The empty catch-all swallows that
    // throw, so an unrelated error, or a sheet error with another code, is returned as the
    // original pointer.
    try {
        std::rethrow_exception(error);
    } catch (const SignInSheetError& sessionError) {
        if (sessionError.code() == SignInSheetError::canceledLogin)
            return std::make_exception_ptr(CognitoAuthError(CognitoAuthError::Case::userCancelled));
    } catch (...) {
    }
    return error;
}

QWindow* CognitoWebAuthCoordinator::anchorWindow() const
{
    // Under a plain QCoreApplication, or with no application at all, there are no windows to ask
    // for.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    if (QWindow* focused = QGuiApplication::focusWindow())
        return focused;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows) {
        // Dialogs have a transient parent and are passed over in favour of a main window. If none
        // qualifies, the first window is used even when hidden.
        if (window->isVisible() && !window->transientParent())
            return window;
    }
    return windows.isEmpty() ? nullptr : windows.first();
}

} // namespace halvane
