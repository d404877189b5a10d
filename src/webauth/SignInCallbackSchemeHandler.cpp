/*
 * Gives a profile a handler that fails whatever is requested on the callback scheme.
 */
#include "webauth/SignInCallbackSchemeHandler.h"

#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace halvane {

void SignInCallbackSchemeHandler::install(QWebEngineProfile* profile, const QString& scheme)
{
    // QUrl lower-cases schemes, so MyApp must be installed as myapp.
    const QByteArray name = scheme.toLower().toLatin1();
    // Looking up an unregistered scheme returns one with an empty name.
    if (!profile || QWebEngineUrlScheme::schemeByName(name).name().isEmpty() || profile->urlSchemeHandler(name))
        return;
    // Installing takes no ownership; the profile deletes the handler as its parent.
    profile->installUrlSchemeHandler(name, new SignInCallbackSchemeHandler(profile));
}

void SignInCallbackSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
}

} // namespace halvane
