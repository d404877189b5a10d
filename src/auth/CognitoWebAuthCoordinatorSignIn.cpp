/*
 * Rejects an invalid configuration before either path starts, then awaits the browser bridge when
 * a web app base URL is set and the embedded session otherwise.
 */
#include "auth/CognitoWebAuthCoordinator.h"

#include "platform/Log.h"

namespace halvane {

QCoro::Task<void> CognitoWebAuthCoordinator::signIn(DesktopConfiguration config, TokenWriter writer)
{
    if (!config.isValid()) {
        authLog().error(QStringLiteral("signIn aborted: missing configuration"));
        throw CognitoAuthError(CognitoAuthError::Case::missingConfiguration);
    }
    if (config.webAppBaseURL) {
        // Copied first, because the call below moves config away and the order of its arguments is
        // unspecified.
        const QUrl webAppBase = *config.webAppBaseURL;
        co_await signInViaSystemBrowserBridge(std::move(config), webAppBase, std::move(writer));
    } else {
        co_await signInViaEmbeddedSession(std::move(config), std::move(writer));
    }
}

} // namespace halvane
