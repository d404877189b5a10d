#include "auth/AuthorizeUrl.h"
#include "auth/CallbackQuery.h"
#include "auth/CognitoWebAuthCoordinator.h"
#include "keyring/KeychainTokenStore.h"

#include <QPointer>

namespace halvane {

QCoro::Task<> CognitoWebAuthCoordinator::signOut(DesktopConfiguration config)
{
    // The tokens go first, so that nothing below (no URL, no browser) can
    // leave a session behind on this machine.
    QPointer<CognitoWebAuthCoordinator> self(this);
    // A browser sign-in still waiting for its return ends here, as an open
    // sheet does below: its return, when it comes, is no one's.
    cancelBridgeSignIn();
    co_await m_dependencies.keychain->clearAll();
    if (!self)
        co_return;
    const std::optional<QUrl> url = logoutURL(config);
    if (url)
        m_dependencies.browser->open(*url, {}); // whether a browser opened does not change the sign-out
    // The embedded sheet remembers the hosted sign-in in a browser profile of
    // its own, which the default browser's logout page never sees.
    if (m_dependencies.sheets)
        m_dependencies.sheets->endRememberedSignIn(url, callbackURLScheme(config.cognitoLogoutURI));
}

} // namespace halvane
