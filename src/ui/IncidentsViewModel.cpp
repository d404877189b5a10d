#include "ui/IncidentsViewModel.h"

#include "api/ApiClient.h"
#include "config/DesktopConfiguration.h"
#include "session/KeychainTokenStore.h"
#include "session/SessionStore.h"
#include "ui/StatusWording.h"

namespace halvane {

std::shared_ptr<IncidentsViewModel> IncidentsViewModel::create(SessionStore& session)
{
    return std::shared_ptr<IncidentsViewModel>(new IncidentsViewModel(session));
}

IncidentsViewModel::IncidentsViewModel(SessionStore& session)
    : m_session(&session)
{
    connect(&session, &SessionStore::hasIdTokenChanged, this, &IncidentsViewModel::changed);
}

bool IncidentsViewModel::isFetchEnabled() const
{
    if (m_isLoading)
        return false;
    return m_session && m_session->hasIdToken();
}

QCoro::Task<> IncidentsViewModel::fetchPreview()
{
    const std::shared_ptr<IncidentsViewModel> self = shared_from_this();
    self->setLoading(true);
    const QUrl baseURL = self->m_session ? self->m_session->configuration().apiBaseURL : placeholderBaseURL();
    std::optional<QString> token = co_await KeychainTokenStore::read(KeychainTokenStore::idToken);
    // A base refused for cleartext never gets the id token.
    if (!self->m_session || self->m_session->configuration().cleartextRefusal())
        token.reset();
    ApiClient client(baseURL, [token] { return token; });
    QString text;
    try {
        const ApiClient::Result result = co_await client.getRaw(QStringLiteral("/api/incidents"), true);
        text = StatusWording::incidentsResultText(result);
    } catch (...) {
        text = StatusWording::incidentsErrorText(std::current_exception());
    }
    self->m_preview = text;
    self->setLoading(false);
}

void IncidentsViewModel::setLoading(bool loading)
{
    m_isLoading = loading;
    Q_EMIT changed();
}

} // namespace halvane
