#include "ui/LoginView.h"

#include "session/SessionStore.h"
#include "ui/LoginViewModel.h"
#include "ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace halvane {

LoginView::LoginView(const SharedObjects& shared, QWidget* parent)
    : QWidget(parent)
    , m_shared(shared)
    , m_model(LoginViewModel::create(*shared.session, *shared.cognito))
{
    setObjectName(QStringLiteral("LoginView"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    layout->setContentsMargins(32, 32, 32, 32);

    layout->addWidget(UiStyle::makeLargeTitle(tr("Halvane"), this));
    layout->addWidget(UiStyle::makeSecondary(
        tr("Sign in with your agency Cognito user. A browser window opens for Hosted UI; the app stores tokens in "
           "Keychain and opens the workspace."),
        this));

    auto* summary = new QWidget(this);
    summary->setObjectName(QStringLiteral("configurationSummary"));
    auto* summaryLayout = new QVBoxLayout(summary);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->setSpacing(6);
    const auto rows = LoginViewModel::summaryRows(shared.session->configuration());
    for (const auto& row : rows) {
        auto* rowLayout = new QHBoxLayout;
        auto* label = new QLabel(summary);
        label->setFont(UiStyle::monospacedBodyFont());
        label->setFixedWidth(140);
        label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        UiStyle::setLabelText(label, row.label + u':');
        auto* value = UiStyle::makeMonospacedSelectable(row.value, summary);
        value->setObjectName(QStringLiteral("summaryValue"));
        value->setWordWrap(true);
        value->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        label->setBuddy(value);
        rowLayout->addWidget(label, 0, Qt::AlignTop);
        rowLayout->addWidget(value, 1, Qt::AlignTop);
        summaryLayout->addLayout(rowLayout);
        m_summaryValues.append(value);
    }
    layout->addWidget(summary);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_signInButton = new QPushButton(tr("Sign in with Cognito (Hosted UI)"), this);
    m_signInButton->setObjectName(QStringLiteral("signInButton"));
    m_signInButton->setAccessibleName(m_signInButton->text());
    m_signInButton->setDefault(true);
    m_reloadButton = new QPushButton(tr("Reload configuration"), this);
    m_reloadButton->setObjectName(QStringLiteral("reloadButton"));
    m_reloadButton->setAccessibleName(m_reloadButton->text());
    buttons->addWidget(m_signInButton);
    buttons->addWidget(m_reloadButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_busyRow = new QWidget(this);
    m_busyRow->setObjectName(QStringLiteral("busyRow"));
    auto* busyLayout = new QHBoxLayout(m_busyRow);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    busyLayout->setSpacing(8);
    auto* spinner = new QProgressBar(m_busyRow);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(64, 10);
    spinner->setAccessibleName(tr("Waiting for browser…"));
    auto* waiting = new QLabel(m_busyRow);
    waiting->setFont(UiStyle::captionFont());
    UiStyle::applySecondary(waiting);
    UiStyle::setLabelText(waiting, spinner->accessibleName());
    busyLayout->addWidget(spinner, 0, Qt::AlignVCenter);
    busyLayout->addWidget(waiting, 0, Qt::AlignVCenter);
    busyLayout->addStretch(1);
    layout->addWidget(m_busyRow);

    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    UiStyle::applyErrorColour(m_errorLabel);
    layout->addWidget(m_errorLabel);

    m_bannerLabel = new QLabel(this);
    m_bannerLabel->setObjectName(QStringLiteral("bannerLabel"));
    m_bannerLabel->setTextFormat(Qt::PlainText);
    m_bannerLabel->setWordWrap(true);
    m_bannerLabel->setFont(UiStyle::calloutFont());
    layout->addWidget(m_bannerLabel);

    layout->addStretch(1);

    // The model outlives this widget while a sign-in runs, so it must never
    // hold a pointer back here: these connections die with the widget.
    connect(m_signInButton, &QPushButton::clicked, this, [model = m_model] { model->startSignIn(); });
    connect(m_reloadButton, &QPushButton::clicked, this, [model = m_model] { model->reload(); });
    connect(m_model.get(), &LoginViewModel::changed, this, &LoginView::refresh);
    connect(shared.session, &SessionStore::lastErrorChanged, this, &LoginView::refresh);
    connect(shared.session, &SessionStore::configurationChanged, this, &LoginView::refresh);
    refresh();
}

LoginView::~LoginView() = default;

void LoginView::refresh()
{
    const auto rows = LoginViewModel::summaryRows(m_shared.session->configuration());
    for (qsizetype i = 0; i < rows.size() && i < m_summaryValues.size(); ++i)
        UiStyle::setLabelText(m_summaryValues[i], rows[i].value);

    m_signInButton->setEnabled(m_model->isSignInEnabled());
    m_busyRow->setVisible(m_model->isBusy());

    const auto& error = m_shared.session->lastError();
    UiStyle::setLabelText(m_errorLabel, error.value_or(QString()));
    m_errorLabel->setVisible(error.has_value());

    UiStyle::setLabelText(m_bannerLabel, m_model->banner());
    m_bannerLabel->setVisible(!m_model->banner().isEmpty());
}

} // namespace halvane
