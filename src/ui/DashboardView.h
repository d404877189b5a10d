#pragma once

#include "ui/SharedObjects.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>

class QPushButton;
class QVBoxLayout;

namespace halvane {

class DashboardViewModel;
class NetworkPathMonitor;
class OnlineBadge;
class VerbatimText;

// The dashboard tab: the online badge, the two checks and their raw outcome.
class DashboardView : public QWidget {
    Q_OBJECT

public:
    explicit DashboardView(const SharedObjects& shared, QWidget* parent = nullptr);
    ~DashboardView() override;

    DashboardViewModel& model() const { return *m_model; }
    std::shared_ptr<DashboardViewModel> sharedModel() const { return m_model; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildHeader(QVBoxLayout* layout, NetworkPathMonitor& network);
    void buildChecks(QVBoxLayout* layout);
    void buildProgressRow(QVBoxLayout* layout);
    void connectSignals();

    void refresh();

    std::shared_ptr<DashboardViewModel> m_model;
    OnlineBadge* m_badge = nullptr;
    VerbatimText* m_healthLabel = nullptr;
    VerbatimText* m_meLabel = nullptr;
    QPushButton* m_pingButton = nullptr;
    QPushButton* m_validateButton = nullptr;
    QWidget* m_progressRow = nullptr;
    // The button whose check is running, when it had the focus.
    QPointer<QPushButton> m_returnFocusTo;
};

} // namespace halvane
