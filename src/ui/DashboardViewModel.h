#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace halvane {

class ApiExecutor;
class SessionStore;

// The dashboard's state and its two checks. Held by shared pointer: a check
// keeps its screen's state alive until it ends, so switching tabs or signing
// out mid-request never writes into freed memory.
class DashboardViewModel : public QObject, public std::enable_shared_from_this<DashboardViewModel> {
    Q_OBJECT

public:
    // Its requests run on api.
    static std::shared_ptr<DashboardViewModel> create(SessionStore& session, ApiExecutor& api);

    const QString& healthStatus() const { return m_healthStatus; }
    const QString& meStatus() const { return m_meStatus; }
    bool isPinging() const { return m_isPinging; }
    bool didRunInitialCheck() const { return m_didRunInitialCheck; }

    // Both buttons wait while a check runs; "Validate GET /api/me" also needs
    // a stored id token, as the session last saw it (never a keyring call).
    bool isPingEnabled() const { return !m_isPinging; }
    bool isValidateEnabled() const;

    // Each runs to its end and never throws; a dropped task keeps running.
    QCoro::Task<> runInitialCheckIfNeeded();
    QCoro::Task<> pingHealth();
    QCoro::Task<> validateMe();

Q_SIGNALS:
    void changed();

private:
    DashboardViewModel(SessionStore& session, ApiExecutor& api);
    QCoro::Task<> runInitialCheck();
    void setPinging(bool pinging);

    QPointer<SessionStore> m_session;
    QPointer<ApiExecutor> m_api;
    QString m_healthStatus;
    QString m_meStatus;
    bool m_isPinging = false;
    bool m_didRunInitialCheck = false;
};

} // namespace halvane
