#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

namespace halvane {

class Diagnostics;

// "About Halvane Desktop": the version and the installation's diagnostics,
// with buttons that copy them as plain text for a support request or save
// them to a file (written off the GUI thread).
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    AboutDialog(Diagnostics* diagnostics, QWidget* parent = nullptr);

    // Writes the text as it is now, replacing the file; the dialog's status
    // line says how it went.
    void saveTo(const QString& path);

    // The text in a file, whole or not at all; the reason when it failed.
    static QString writeText(const QString& path, const QString& text);

private:
    void refresh();
    void chooseFileToSave();

    Diagnostics* m_diagnostics;
    QPlainTextEdit* m_text = nullptr;
    QLabel* m_saveStatus = nullptr;
};

} // namespace halvane
