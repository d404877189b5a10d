#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace halvane {

class NetworkPathMonitor;

// The small capsule showing whether the machine is online: an 8 x 8 dot,
// green or orange, and a caption. The two screens word "offline" differently.
class OnlineBadge : public QWidget {
    Q_OBJECT

public:
    OnlineBadge(NetworkPathMonitor& network, QString offlineText, QWidget* parent = nullptr);

    QString text() const;
    QColor dotColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<NetworkPathMonitor> m_network;
    QString m_offlineText;
    QWidget* m_dot = nullptr;
    QLabel* m_label = nullptr;
};

} // namespace halvane
