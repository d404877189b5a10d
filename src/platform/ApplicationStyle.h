#pragma once

#include <QList>
#include <QProxyStyle>

namespace halvane {

// The desktop's own style, except that the icons no screen shows at first
// are loaded when they are first drawn. A style's standard icons are read
// from image files through Qt's image plugin loader, which maps every
// installed image plugin (and libjpeg behind one) for the life of the
// process; the menu bar asks for its overflow button's icon as it is built,
// although that button only shows in a window too narrow for its menus.
// A program may name more icons to load when drawn: then a window is built
// and mapped without waiting for them, and they load with its first paint.
class ApplicationStyle : public QProxyStyle {
public:
    explicit ApplicationStyle(QList<StandardPixmap> alsoLoadedWhenDrawn = {});

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

private:
    QList<StandardPixmap> m_loadedWhenDrawn;
};

} // namespace halvane
