#include "webauth/SignInCallbackSchemeHandler.h"

#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace halvane {

SignInCallbackSchemeHandler* SignInCallbackSchemeHandler::forProfile(QWebEngineProfile* profile, const QString& scheme)
{
    const QByteArray name = scheme.toLower().toLatin1();
    // Only schemes registered before start-up can have a handler.
    if (!profile || QWebEngineUrlScheme::schemeByName(name).name().isEmpty())
        return nullptr;
    if (auto* existing = qobject_cast<SignInCallbackSchemeHandler*>(
            const_cast<QWebEngineUrlSchemeHandler*>(profile->urlSchemeHandler(name))))
        return existing;
    auto* handler = new SignInCallbackSchemeHandler(profile);
    profile->installUrlSchemeHandler(name, handler);
    return handler;
}

void SignInCallbackSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    job->fail(QWebEngineUrlRequestJob::RequestAborted);
    Q_EMIT callbackRequested(url);
}

} // namespace halvane
