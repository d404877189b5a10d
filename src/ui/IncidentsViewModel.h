#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace halvane {

class ApiExecutor;
class SessionStore;

// The incidents preview's state and its one fetch. Held by shared pointer
// for the same reason as the dashboard's: the fetch outlives its screen.
class IncidentsViewModel : public QObject, public std::enable_shared_from_this<IncidentsViewModel> {
    Q_OBJECT

public:
    // Its requests run on api.
    static std::shared_ptr<IncidentsViewModel> create(SessionStore& session, ApiExecutor& api);

    static inline const QString initialPreview =
        QStringLiteral("Tap \u201cFetch preview\u201d to call GET /api/incidents (raw body, Phase 1).");

    const QString& preview() const { return m_preview; }
    bool isLoading() const { return m_isLoading; }
    // A stored id token, as the session last saw it, and no fetch running.
    bool isFetchEnabled() const;

    // Runs to its end and never throws; a dropped task keeps running.
    QCoro::Task<> fetchPreview();

Q_SIGNALS:
    void changed();

private:
    IncidentsViewModel(SessionStore& session, ApiExecutor& api);
    void setLoading(bool loading);

    QPointer<SessionStore> m_session;
    QPointer<ApiExecutor> m_api;
    QString m_preview = initialPreview;
    bool m_isLoading = false;
};

} // namespace halvane
