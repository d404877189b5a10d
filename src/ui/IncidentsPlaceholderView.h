#pragma once

#include "ui/SharedObjects.h"

#include <QWidget>

#include <memory>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace halvane {

class IncidentsViewModel;
class OnlineBadge;

// The incidents tab: fetches GET /api/incidents on request and shows the raw
// answer in a scrolling, selectable text.
class IncidentsPlaceholderView : public QWidget {
    Q_OBJECT

public:
    explicit IncidentsPlaceholderView(const SharedObjects& shared, QWidget* parent = nullptr);
    ~IncidentsPlaceholderView() override;

    IncidentsViewModel& model() const { return *m_model; }
    std::shared_ptr<IncidentsViewModel> sharedModel() const { return m_model; }

    static QString noteRichText();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void placeProgress();

    std::shared_ptr<IncidentsViewModel> m_model;
    OnlineBadge* m_badge = nullptr;
    QPushButton* m_fetchButton = nullptr;
    QPlainTextEdit* m_preview = nullptr;
    QProgressBar* m_progress = nullptr;
};

} // namespace halvane
