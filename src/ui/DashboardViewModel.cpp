/*
 * Runs the dashboard's two requests, GET /api/health without a token and GET /api/me through
 * authorizedGet(), and turns each outcome, answer or exception, into a status text. Both are
 * coroutines whose frame holds a shared pointer to the model, while the session and the executor
 * sit behind QPointers that can turn null during a suspension. The first run chains them: health,
 * then a wait for a session restore still going on, then identity. State changes are reported
 * through changed().
 */
#include "ui/DashboardViewModel.h"

#include "api/ApiClient.h"
#include "api/ApiExecutor.h"
#include "common/NextEmission.h"
#include "config/DesktopConfiguration.h"
#include "session/SessionErrors.h"
#include "session/SessionStore.h"
#include "ui/AuthorizedRequest.h"
#include "ui/StatusWording.h"

namespace halvane {

namespace {

QUrl currentBaseURL(const QPointer<SessionStore>& session)
{
    return session ? session->configuration().apiBaseURL : placeholderBaseURL();
}

} // namespace

std::shared_ptr<DashboardViewModel> DashboardViewModel::create(SessionStore& session, ApiExecutor& api)
{
    // std::make_shared cannot reach the private constructor, hence the plain new;
    // shared_from_this() in the checks needs this shared owner to exist.
    return std::shared_ptr<DashboardViewModel>(new DashboardViewModel(session, api));
}

DashboardViewModel::DashboardViewModel(SessionStore& session, ApiExecutor& api)
    : m_session(&session)
    , m_api(&api)
    , m_healthStatus(StatusWording::noStatus)
    , m_meStatus(StatusWording::noStatus)
{
    // isValidateEnabled() depends on the session's token, so a change there has to reach the view
    // as a change here.
    connect(&session, &SessionStore::hasIdTokenChanged, this, &DashboardViewModel::changed);
}

bool DashboardViewModel::isValidateEnabled() const
{
    if (m_isPinging)
        return false;
    return m_session && m_session->hasIdToken();
}

QCoro::Task<> DashboardViewModel::runInitialCheckIfNeeded()
{
    if (m_didRunInitialCheck)
        return []() -> QCoro::Task<> { co_return; }();
    // Set before anything suspends, so a second call made while the first run is still waiting
    // gets the empty task above.
    m_didRunInitialCheck = true;
    Q_EMIT changed();
    return runInitialCheck();
}

QCoro::Task<> DashboardViewModel::runInitialCheck()
{
    const std::shared_ptr<DashboardViewModel> self = shared_from_this();
    co_await self->pingHealth();
    // A launch's refresh may be replacing an expired id token right now: the
    // identity check waits for it rather than sending the stale one.
    bool waited = false;
    while (self->m_session && self->m_session->isRestoring()) {
        waited = true;
        co_await nextEmission(self->m_session.data(), &SessionStore::restoringChanged);
    }
    // A restore that signed the user out (or kept the session for later)
    // takes this screen away: nothing is left to check for it.
    if (waited && (!self->m_session || !self->m_session->isSignedIn()))
        co_return;
    if (self->m_session && self->m_session->hasIdToken()) {
        co_await self->validateMe();
    } else {
        self->m_meStatus = StatusWording::noIdToken();
        Q_EMIT self->changed();
    }
}

QCoro::Task<> DashboardViewModel::pingHealth()
{
    const std::shared_ptr<DashboardViewModel> self = shared_from_this();
    self->setPinging(true);
    QString text;
    try {
        // A null executor is thrown like a failed request, so it ends as status text in the catch
        // below and the busy flag is still cleared.
        if (!self->m_api)
            throw SessionEndedError(); // the application is going away
        ApiClient client(*self->m_api, currentBaseURL(self->m_session), [] { return std::optional<QString>(); });
        const ApiClient::Result result = co_await client.getRaw(QStringLiteral("/api/health"), false);
        text = StatusWording::healthResultText(result);
    } catch (...) {
        text = StatusWording::healthErrorText(std::current_exception());
    }
    // The text goes in before the flag drops: the changed() from setPinging(false) then covers the
    // new result and the end of the check together.
    self->m_healthStatus = text;
    self->setPinging(false);
}

QCoro::Task<> DashboardViewModel::validateMe()
{
    const std::shared_ptr<DashboardViewModel> self = shared_from_this();
    self->setPinging(true);
    QString text;
    try {
        const ApiClient::Result result =
            co_await authorizedGet(self->m_session, self->m_api, QStringLiteral("/api/me"));
        text = StatusWording::meResultText(result);
    } catch (...) {
        text = StatusWording::meErrorText(std::current_exception());
    }
    self->m_meStatus = text;
    self->setPinging(false);
}

void DashboardViewModel::setPinging(bool pinging)
{
    m_isPinging = pinging;
    Q_EMIT changed();
}

} // namespace halvane
