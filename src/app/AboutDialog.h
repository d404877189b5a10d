#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace halvane {

class Diagnostics;

// "About Halvane Desktop": the version and the installation's diagnostics,
// with a button that copies them as plain text for a support request.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    AboutDialog(Diagnostics* diagnostics, QWidget* parent = nullptr);

private:
    void refresh();

    Diagnostics* m_diagnostics;
    QPlainTextEdit* m_text = nullptr;
};

} // namespace halvane
