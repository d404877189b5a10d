/*
 * Draws a capsule with a coloured dot and a caption that follow the network monitor. The
 * constructor builds both children before the first refresh, which writes to them; afterwards each
 * isOnlineChanged signal runs refresh again, so dot, caption and accessible name change together.
 */
#include "ui/OnlineBadge.h"

#include "api/NetworkPathMonitor.h"
#include "ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace halvane {

namespace {

class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(8, 8);
    }
    void setColour(const QColor& colour)
    {
        m_colour = colour;
        // Schedules the repaint; without it the old colour could stay on screen.
        update();
    }
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        painter.drawEllipse(rect());
    }

private:
    QColor m_colour;
};

} // namespace

OnlineBadge::OnlineBadge(NetworkPathMonitor& network, QString offlineText, QWidget* parent)
    : QWidget(parent)
    , m_network(&network)
    , m_offlineText(std::move(offlineText))
{
    setObjectName(QStringLiteral("onlineBadge"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(6);
    m_dot = new StatusDot(this);
    m_label = new QLabel(this);
    m_label->setFont(UiStyle::captionFont());
    layout->addWidget(m_dot, 0, Qt::AlignVCenter);
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    connect(&network, &NetworkPathMonitor::isOnlineChanged, this, &OnlineBadge::refresh);
    refresh();
}

QString OnlineBadge::text() const
{
    return m_label->text();
}

QColor OnlineBadge::dotColour() const
{
    // m_dot is declared as a plain QWidget because StatusDot is local to this file; the
    // constructor stores nothing else there, so the cast holds.
    return static_cast<StatusDot*>(m_dot)->colour();
}

void OnlineBadge::refresh()
{
    // The QPointer turns null when the monitor is destroyed, and the badge then counts as online.
    const bool online = !m_network || m_network->isOnline();
    static_cast<StatusDot*>(m_dot)->setColour(online ? UiStyle::onlineColour() : UiStyle::offlineColour());
    UiStyle::setLabelText(m_label, online ? tr("Online") : m_offlineText);
    setAccessibleName(m_label->text());
}

void OnlineBadge::paintEvent(QPaintEvent*)
{
    // A thin translucent capsule over whatever is behind it, in the
    // palette's text colour so it reads on light and dark windows alike.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.08);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.12);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    // A 1-pixel pen is centred on its path, so half a pixel off each side keeps the edge inside
    // the widget: 80 x 24 becomes 79 x 23, with an end radius of 11.5.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = area.height() / 2;
    painter.drawRoundedRect(area, radius, radius);
}

} // namespace halvane
