#include "app/AboutDialog.h"

#include "app/Diagnostics.h"
#include "ui/UiStyle.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace halvane {

AboutDialog::AboutDialog(Diagnostics* diagnostics, QWidget* parent)
    : QDialog(parent)
    , m_diagnostics(diagnostics)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(tr("About Halvane Desktop"));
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
    buttons->button(QDialogButtonBox::Close)->setDefault(true);
    UiStyle::ensureMnemonic(buttons->button(QDialogButtonBox::Close));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(copy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(m_diagnostics->text()); });
    connect(diagnostics, &Diagnostics::changed, this, &AboutDialog::refresh);
    refresh();
}

void AboutDialog::refresh()
{
    m_text->setPlainText(m_diagnostics->text());
    m_text->setAccessibleName(windowTitle());
}

} // namespace halvane
