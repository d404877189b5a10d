#include "ui/AuthorizedRequest.h"

#include "api/ApiExecutor.h"
#include "config/DesktopConfiguration.h"
#include "session/SessionErrors.h"
#include "session/SessionStore.h"

namespace halvane {

QCoro::Task<ApiClient::Result> authorizedGet(QPointer<SessionStore> session, QPointer<ApiExecutor> api, QString path)
{
    // The address as it is when the request is asked for.
    const QUrl baseURL = session ? session->configuration().apiBaseURL : placeholderBaseURL();
    if (!session)
        throw SessionEndedError();
    // A base refused for cleartext never gets the id token.
    const bool cleartextRefused = session->configuration().cleartextRefusal().has_value();
    std::optional<QString> token;
    if (!cleartextRefused)
        token = co_await session->idTokenForRequest();
    // The application may have gone while the token was being read.
    if (!api)
        throw SessionEndedError();
    ApiClient client(*api, baseURL, [token] { return token; });
    co_return co_await client.getRaw(std::move(path), true);
}

} // namespace halvane
