#pragma once

#include "ui/SharedObjects.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace halvane {

class LoginViewModel;
class VerbatimText;

// The login screen: draws the configuration summary, the sign-in state and
// the session's last error, and forwards the two buttons to its model.
class LoginView : public QWidget {
    Q_OBJECT

public:
    explicit LoginView(const SharedObjects& shared, QWidget* parent = nullptr);
    ~LoginView() override;

    LoginViewModel& model() const { return *m_model; }
    std::shared_ptr<LoginViewModel> sharedModel() const { return m_model; }

    // The sign-in button, or the reload button while sign-in is disabled.
    void takeInitialFocus();

Q_SIGNALS:
    // A new error line was announced to assistive technology.
    void errorAnnounced(const QString& text);

private:
    // Each builds one region of the screen, top to bottom; the order they run
    // in is the order of the focus chain.
    void buildHeader(QVBoxLayout* layout);
    void buildConfigurationSummary(QVBoxLayout* layout);
    void buildButtonRow(QVBoxLayout* layout);
    void buildBusyRow(QVBoxLayout* layout);
    void buildStatusLines(QVBoxLayout* layout);
    QLabel* makeErrorLine(const QString& objectName);
    void connectSignals();

    void refresh();
    void keepFocusAcrossBusy(bool busy, QWidget* focusedBefore);
    void announceNewError();

    SharedObjects m_shared;
    std::shared_ptr<LoginViewModel> m_model;
    QList<VerbatimText*> m_summaryValues;
    QPushButton* m_signInButton = nullptr;
    QPushButton* m_reloadButton = nullptr;
    QWidget* m_busyRow = nullptr;
    QProgressBar* m_spinner = nullptr;
    QLabel* m_waitingLabel = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QLabel* m_sourceProblemLabel = nullptr;
    QLabel* m_keyringLabel = nullptr;
    QLabel* m_errorLabel = nullptr;
    QLabel* m_bannerLabel = nullptr;
    bool m_wasBusy = false;
    std::optional<QString> m_announcedError;
};

} // namespace halvane
