#pragma once

#include "ui/SharedObjects.h"

#include <QWidget>

#include <optional>

namespace halvane {

// The content of the window: the login screen or the main shell, chosen by
// the session's isSignedIn. A screen is rebuilt only when that value really
// changes, so an equal assignment keeps the screen and its state.
class RootView : public QWidget {
    Q_OBJECT

public:
    explicit RootView(const SharedObjects& shared, QWidget* parent = nullptr);

    static constexpr QSize minimumContentSize() { return {720, 480}; }

    QWidget* currentScreen() const { return m_screen; }
    bool showsWorkspace() const { return m_showsWorkspace.value_or(false); }

Q_SIGNALS:
    // Each time the content comes into view (the window's startup action).
    void appeared();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void route();

    SharedObjects m_shared;
    QWidget* m_screen = nullptr;
    std::optional<bool> m_showsWorkspace;
};

} // namespace halvane
