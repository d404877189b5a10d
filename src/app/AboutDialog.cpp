/*
 * Shows the diagnostics in a read-only box that follows their changes, and copies them or saves
 * them to a file. Saving runs from chooseFileToSave through saveTo to writeText, which works on a
 * pool thread with its own copies of path and text and touches no widget. Its outcome comes back
 * through a future watcher to the status label on the GUI thread.
 */
#include "app/AboutDialog.h"

#include "app/Diagnostics.h"
#include "ui/UiStyle.h"

#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace halvane {

AboutDialog::AboutDialog(Diagnostics* diagnostics, QWidget* parent)
    : QDialog(parent)
    , m_diagnostics(diagnostics)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(tr("About Halvane Desktop"));
    // The dialog takes ownership, so m_diagnostics lives as long as the buttons that read it. The
    // pointer must not be null.
    diagnostics->setParent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(UiStyle::makeTitle2(tr("Halvane Desktop"), this));
    layout->addWidget(UiStyle::makeSecondary(
        tr("Sign in to the agency's incident service and check its API. When you ask for help, copy the "
           "diagnostics below into your request: they hold no token or password."),
        this));

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("diagnosticsText"));
    m_text->setReadOnly(true);
    m_text->setFont(UiStyle::monospacedBodyFont());
    m_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_text->setMinimumSize(620, 360);
    layout->addWidget(m_text, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* copy = buttons->addButton(tr("C&opy Diagnostics"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("copyDiagnosticsButton"));
    QPushButton* save = buttons->addButton(tr("&Save…"), QDialogButtonBox::ActionRole);
    save->setObjectName(QStringLiteral("saveDiagnosticsButton"));
    // Enter closes the box instead of setting off one of the other two buttons.
    buttons->button(QDialogButtonBox::Close)->setDefault(true);
    UiStyle::ensureMnemonic(buttons->button(QDialogButtonBox::Close));
    m_saveStatus = new QLabel(this);
    m_saveStatus->setObjectName(QStringLiteral("saveStatusLabel"));
    // A path or system message with "<" or "&" in it is shown as it is, not read as markup.
    m_saveStatus->setTextFormat(Qt::PlainText);
    m_saveStatus->setWordWrap(true);
    m_saveStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_saveStatus->hide();
    layout->addWidget(m_saveStatus);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Reads the text at the click, so the clipboard gets the current state and not the one at
    // opening.
    connect(copy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(m_diagnostics->text()); });
    connect(save, &QPushButton::clicked, this, &AboutDialog::chooseFileToSave);
    connect(diagnostics, &Diagnostics::changed, this, &AboutDialog::refresh);
    // The signal covers later changes only; this fills the box the first time.
    refresh();
}

// Suggests a name in the documents folder that ends in the local time, such as -140709.txt for
// 14:07:09, so saves made at different seconds do not suggest the same file. Cancelling emits no
// fileSelected, and nothing is written.
void AboutDialog::chooseFileToSave()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString name = QStringLiteral("halvane-desktop-diagnostics-%1.txt")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    // Window-modal and not waited for: the About box stays live behind it.
    auto* chooser =
        new QFileDialog(this, tr("Save Diagnostics"), QDir(folder).filePath(name), tr("Text files (*.txt)"));
    chooser->setObjectName(QStringLiteral("saveDiagnosticsDialog"));
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setDefaultSuffix(QStringLiteral("txt"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    connect(chooser, &QFileDialog::fileSelected, this, &AboutDialog::saveTo);
    chooser->open();
}

void AboutDialog::saveTo(const QString& path)
{
    m_saveStatus->setText(tr("Saving to %1…").arg(path));
    m_saveStatus->show();
    // A child of the dialog: when the dialog is destroyed during a write, the watcher and its
    // handler go too, while the write itself runs on.
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path] {
        // Deleted later, not here, because this runs inside the watcher's own signal and its
        // result is still read below.
        watcher->deleteLater();
        const QString failure = watcher->result();
        // Both values go into one arg() call, so a "%2" within the path is not replaced by the
        // reason.
        m_saveStatus->setText(failure.isEmpty() ? tr("Saved to %1.").arg(path)
                                                : tr("Could not save to %1: %2").arg(path, failure));
    });
    // Set only after the connect, so a write that ends at once is still noticed. The text is
    // fetched here on the GUI thread; later changes do not reach this file.
    watcher->setFuture(QtConcurrent::run(&AboutDialog::writeText, path, m_diagnostics->text()));
}

// An empty string means success.
QString AboutDialog::writeText(const QString& path, const QString& text)
{
    // Writes to a temporary file that replaces the target only in commit(). Returning before that
    // leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return file.errorString();
    const QByteArray bytes = text.toUtf8();
    // commit() runs only after a complete write, so a short one never replaces the target.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

void AboutDialog::refresh()
{
    m_text->setPlainText(m_diagnostics->text());
    m_text->setAccessibleName(windowTitle());
}

} // namespace halvane
