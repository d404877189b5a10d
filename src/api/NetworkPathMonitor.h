#pragma once

#include "platform/NetworkPathSource.h"

#include <QObject>

#include <memory>

namespace halvane {

// Whether the machine has a usable network path. Advisory only: nothing is
// held back because of it. Starts true until the first report arrives.
class NetworkPathMonitor : public QObject {
    Q_OBJECT

public:
    explicit NetworkPathMonitor(QObject* parent = nullptr); // GIO source
    explicit NetworkPathMonitor(std::unique_ptr<NetworkPathSource> source, QObject* parent = nullptr);
    ~NetworkPathMonitor() override; // cancels the source

    bool isOnline() const { return m_isOnline; }
    void start();

Q_SIGNALS:
    // Every update, also when the value did not change.
    void isOnlineChanged(bool online);

private:
    void apply(NetworkPathStatus status);

    bool m_isOnline = true;
    bool m_started = false;
    std::unique_ptr<NetworkPathSource> m_source;
};

} // namespace halvane
