/*
 * Runs the authorized GET /api/incidents and keeps its outcome as preview text, be it an answer or
 * an exception. fetchPreview() raises the loading flag, awaits the request and drops the flag at
 * the end on either path, and changed() tells the view each time.
 */
#include "ui/IncidentsViewModel.h"

#include "api/ApiClient.h"
#include "api/ApiExecutor.h"
#include "session/SessionStore.h"
#include "ui/AuthorizedRequest.h"
#include "ui/StatusWording.h"

namespace halvane {

std::shared_ptr<IncidentsViewModel> IncidentsViewModel::create(SessionStore& session, ApiExecutor& api)
{
    return std::shared_ptr<IncidentsViewModel>(new IncidentsViewModel(session, api));
}

IncidentsViewModel::IncidentsViewModel(SessionStore& session, ApiExecutor& api)
    : m_session(&session)
    , m_api(&api)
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
    QString text;
    try {
        const ApiClient::Result result =
            co_await authorizedGet(self->m_session, self->m_api, QStringLiteral("/api/incidents"));
        text = StatusWording::incidentsResultText(result);
    } catch (...) {
        text = StatusWording::incidentsErrorText(std::current_exception());
    }
    // Stored before the flag drops, so the changed() from setLoading(false) covers the new text
    // and the end of loading at once.
    self->m_preview = text;
    self->setLoading(false);
}

void IncidentsViewModel::setLoading(bool loading)
{
    m_isLoading = loading;
    Q_EMIT changed();
}

} // namespace halvane
