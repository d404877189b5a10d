#include "platform/ApplicationStyle.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace halvane {

namespace {

// An icon that asks for its real one when it is first drawn or measured.
// Copies share what was loaded.
class DeferredIconEngine : public QIconEngine {
public:
    explicit DeferredIconEngine(std::function<QIcon()> load)
        : m_loaded(std::make_shared<Loaded>(Loaded{std::move(load), std::nullopt}))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    // Asked while a button lays itself out: the style's icons are never
    // empty, and answering must not load one.
    bool isNull() override { return m_loaded->icon ? m_loaded->icon->isNull() : false; }
    QString key() const override { return QStringLiteral("halvane-deferred"); }
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    struct Loaded {
        std::function<QIcon()> load;
        std::optional<QIcon> icon;
    };

    const QIcon& icon()
    {
        if (!m_loaded->icon)
            m_loaded->icon = m_loaded->load();
        return *m_loaded->icon;
    }

    std::shared_ptr<Loaded> m_loaded;
};

} // namespace

ApplicationStyle::ApplicationStyle(QList<StandardPixmap> alsoLoadedWhenDrawn)
    : m_loadedWhenDrawn(std::move(alsoLoadedWhenDrawn))
{
    // Shown only in a window too narrow for its menus.
    m_loadedWhenDrawn << SP_ToolBarHorizontalExtensionButton << SP_ToolBarVerticalExtensionButton;
}

QIcon ApplicationStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                     const QWidget* widget) const
{
    if (!m_loadedWhenDrawn.contains(standardIcon))
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    // The option and the widget are the caller's and may be gone by then;
    // the icons deferred here depend on neither but the layout direction.
    return QIcon(new DeferredIconEngine([style = QPointer<QStyle>(baseStyle()), standardIcon] {
        return style ? style->standardIcon(standardIcon) : QIcon();
    }));
}

} // namespace halvane
