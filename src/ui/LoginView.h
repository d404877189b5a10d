#pragma once

#include "ui/SharedObjects.h"

#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace halvane {

class LoginViewModel;

// The login screen: draws the configuration summary, the sign-in state and
// the session's last error, and forwards the two buttons to its model.
class LoginView : public QWidget {
    Q_OBJECT

public:
    explicit LoginView(const SharedObjects& shared, QWidget* parent = nullptr);
    ~LoginView() override;

    LoginViewModel& model() const { return *m_model; }
    std::shared_ptr<LoginViewModel> sharedModel() const { return m_model; }

private:
    void refresh();

    SharedObjects m_shared;
    std::shared_ptr<LoginViewModel> m_model;
    QList<QLabel*> m_summaryValues;
    QPushButton* m_signInButton = nullptr;
    QPushButton* m_reloadButton = nullptr;
    QWidget* m_busyRow = nullptr;
    QLabel* m_errorLabel = nullptr;
    QLabel* m_bannerLabel = nullptr;
};

} // namespace halvane
