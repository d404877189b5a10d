#include "api/NetworkPathMonitor.h"

#include <QMetaObject>
#include <QPointer>

namespace halvane {

NetworkPathMonitor::NetworkPathMonitor(QObject* parent)
    : NetworkPathMonitor(makeGioNetworkPathSource(), parent)
{
}

NetworkPathMonitor::NetworkPathMonitor(std::unique_ptr<NetworkPathSource> source, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
{
}

NetworkPathMonitor::~NetworkPathMonitor()
{
    // cancel() returns only once no handler call is running, so nothing can
    // post to this object after this line; updates already posted are
    // discarded with the object's pending events.
    if (m_source)
        m_source->cancel();
}

void NetworkPathMonitor::start()
{
    // One source, one handler: a second start changes nothing.
    if (!m_source || m_started)
        return;
    m_started = true;
    const QPointer<NetworkPathMonitor> weak(this);
    m_source->start([weak, receiver = static_cast<QObject*>(this)](NetworkPathStatus status) {
        // Runs on the source's thread. The pointer is only dereferenced on
        // the monitor's own thread, where it is also destroyed.
        QMetaObject::invokeMethod(
            receiver,
            [weak, status] {
                if (NetworkPathMonitor* monitor = weak.data())
                    monitor->apply(status);
            },
            Qt::QueuedConnection);
    });
}

void NetworkPathMonitor::apply(NetworkPathStatus status)
{
    // Every update is assigned and announced, also when nothing changed.
    m_isOnline = status == NetworkPathStatus::satisfied;
    Q_EMIT isOnlineChanged(m_isOnline);
}

} // namespace halvane
