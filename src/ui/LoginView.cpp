/*
 * Draws the sign-in screen and keeps it in step with two sources: the LoginViewModel, for busy
 * state and banner, and the SessionStore, for configuration, last error and keyring state. The
 * constructor builds the regions, connects signals and then calls refresh(), which redraws from
 * the current state whichever signal fired. Since refresh() can hide or disable the focused
 * button, it also steers the keyboard focus when a sign-in starts or ends, and it announces new
 * errors to screen readers last.
 */
#include "ui/LoginView.h"

#include "keyring/KeyringWording.h"
#include "session/SessionStore.h"
#include "ui/LoginViewModel.h"
#include "ui/UiStyle.h"
#include "ui/VerbatimText.h"

#include <QAccessible>
#include <QApplication>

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
    buildHeader(layout);
    buildConfigurationSummary(layout);
    buildButtonRow(layout);
    buildBusyRow(layout);
    buildStatusLines(layout);
    layout->addStretch(1);
    // The widgets must exist before they are connected, and connectSignals() records the present
    // error before the first refresh() compares against it.
    connectSignals();
    refresh();
}

void LoginView::buildHeader(QVBoxLayout* layout)
{
    layout->addWidget(UiStyle::makeLargeTitle(tr("Halvane"), this));
    layout->addWidget(UiStyle::makeSecondary(
        tr("Sign in with your agency Cognito user. A browser window opens for Hosted UI; the app stores tokens in "
           "the keyring and opens the workspace."),
        this));
}

void LoginView::buildConfigurationSummary(QVBoxLayout* layout)
{
    auto* summary = new QWidget(this);
    summary->setObjectName(QStringLiteral("configurationSummary"));
    auto* summaryLayout = new QVBoxLayout(summary);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->setSpacing(6);
    // The number of rows is settled here; refresh() only rewrites the values, matching
    // m_summaryValues to summaryRows() by index, so both must keep the same order.
    const auto rows = LoginViewModel::summaryRows(m_shared.session->configuration());
    for (const auto& row : rows) {
        auto* rowLayout = new QHBoxLayout;
        auto* label = new QLabel(summary);
        label->setFont(UiStyle::monospacedBodyFont());
        label->setFixedWidth(140);
        label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        UiStyle::setLabelText(label, row.label + u':');
        auto* value = new VerbatimText(summary, 4);
        value->setObjectName(QStringLiteral("summaryValue"));
        value->setText(row.value);
        // The buddy ties the caption to its value for assistive technology, as the two are
        // separate widgets.
        label->setBuddy(value);
        rowLayout->addWidget(label, 0, Qt::AlignTop);
        rowLayout->addWidget(value, 1, Qt::AlignTop);
        summaryLayout->addLayout(rowLayout);
        m_summaryValues.append(value);
    }
    layout->addWidget(summary);

    // A configuration file that is there but not used, and why: otherwise an
    // administrator sees only "no" in the summary.
    m_sourceProblemLabel = makeErrorLine(QStringLiteral("configurationProblemLabel"));
    layout->addWidget(m_sourceProblemLabel);
}

void LoginView::buildButtonRow(QVBoxLayout* layout)
{
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_signInButton = new QPushButton(tr("Sign &in with Cognito (Hosted UI)"), this);
    m_signInButton->setObjectName(QStringLiteral("signInButton"));
    m_signInButton->setAccessibleName(UiStyle::withoutMnemonic(m_signInButton->text()));
    m_signInButton->setDefault(true);
    m_reloadButton = new QPushButton(tr("&Reload configuration"), this);
    m_reloadButton->setObjectName(QStringLiteral("reloadButton"));
    m_reloadButton->setAccessibleName(UiStyle::withoutMnemonic(m_reloadButton->text()));
    buttons->addWidget(m_signInButton);
    buttons->addWidget(m_reloadButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);
}

void LoginView::buildBusyRow(QVBoxLayout* layout)
{
    // A widget rather than a bare layout, so spinner, text and cancel button can be hidden with
    // one call.
    m_busyRow = new QWidget(this);
    m_busyRow->setObjectName(QStringLiteral("busyRow"));
    auto* busyLayout = new QHBoxLayout(m_busyRow);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    busyLayout->setSpacing(8);
    auto* spinner = new QProgressBar(m_busyRow);
    // Equal limits of 0 make the bar run as a busy indicator, since the length of the wait is
    // unknown.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(64, 10);
    m_spinner = spinner;
    m_waitingLabel = new QLabel(m_busyRow);
    m_waitingLabel->setObjectName(QStringLiteral("waitingLabel"));
    m_waitingLabel->setFont(UiStyle::captionFont());
    UiStyle::applySecondary(m_waitingLabel);
    busyLayout->addWidget(spinner, 0, Qt::AlignVCenter);
    busyLayout->addWidget(m_waitingLabel, 0, Qt::AlignVCenter);
    m_cancelButton = new QPushButton(tr("&Cancel"), m_busyRow);
    m_cancelButton->setObjectName(QStringLiteral("cancelSignInButton"));
    m_cancelButton->setAccessibleName(UiStyle::withoutMnemonic(m_cancelButton->text()));
    busyLayout->addWidget(m_cancelButton, 0, Qt::AlignVCenter);
    busyLayout->addStretch(1);
    layout->addWidget(m_busyRow);
}

void LoginView::buildStatusLines(QVBoxLayout* layout)
{
    // What the keyring is like, before anyone signs in: a locked or missing
    // keyring would otherwise look like being signed out.
    m_keyringLabel = makeErrorLine(QStringLiteral("keyringNotice"));
    layout->addWidget(m_keyringLabel);

    m_errorLabel = makeErrorLine(QStringLiteral("errorLabel"));
    layout->addWidget(m_errorLabel);

    // Not built with makeErrorLine(): the banner carries plain news such as "Sign-in cancelled."
    // and takes no error colour.
    m_bannerLabel = new QLabel(this);
    m_bannerLabel->setObjectName(QStringLiteral("bannerLabel"));
    m_bannerLabel->setTextFormat(Qt::PlainText);
    m_bannerLabel->setWordWrap(true);
    m_bannerLabel->setFont(UiStyle::calloutFont());
    layout->addWidget(m_bannerLabel);
}

// Builds the lines for configuration, keyring and sign-in problems. The plain text format keeps an
// angle bracket in a message from being read as markup, and the text can be selected with the
// mouse for copying.
QLabel* LoginView::makeErrorLine(const QString& objectName)
{
    auto* label = new QLabel(this);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    UiStyle::applyErrorColour(label);
    return label;
}

void LoginView::connectSignals()
{
    // The model outlives this widget while a sign-in runs, so it must never
    // hold a pointer back here: these connections die with the widget.
    connect(m_signInButton, &QPushButton::clicked, this, [model = m_model] { model->startSignIn(); });
    connect(m_reloadButton, &QPushButton::clicked, this, [model = m_model] { model->reload(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [model = m_model] { model->cancelSignIn(); });
    // The model emits changed() only for its own busy state and banner. The last error, the
    // configuration and the keyring state belong to the session, so the view listens there as
    // well.
    connect(m_model.get(), &LoginViewModel::changed, this, &LoginView::refresh);
    connect(m_shared.session, &SessionStore::lastErrorChanged, this, &LoginView::refresh);
    connect(m_shared.session, &SessionStore::configurationChanged, this, &LoginView::refresh);
    // An error that is already there when the screen appears (a failed
    // restore) is read with the screen; only later ones are announced.
    m_announcedError = m_model->errorLine();
    connect(m_shared.session, &SessionStore::keyringStateChanged, this, &LoginView::refresh);
}

void LoginView::takeInitialFocus()
{
    // A disabled button cannot take the focus, so the reload button stands in, for example while
    // the configuration is not valid.
    if (m_signInButton->isEnabled())
        m_signInButton->setFocus(Qt::OtherFocusReason);
    else
        m_reloadButton->setFocus(Qt::OtherFocusReason);
}

void LoginView::keepFocusAcrossBusy(bool busy, QWidget* focusedBefore)
{
    // refresh() can run several times during one sign-in; only the change from idle to busy or
    // back may move the focus, or each redraw would pull it away from where the user put it.
    if (busy == m_wasBusy)
        return;
    m_wasBusy = busy;
    if (busy) {
        // Disabling the sign-in button would hand the focus to whatever
        // comes next in the chain.
        if (focusedBefore == m_signInButton)
            (m_model->isCancelAvailable() ? m_cancelButton : m_reloadButton)->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Back to the sign-in button, unless the user has moved on elsewhere.
    if (!focusedBefore || focusedBefore == m_cancelButton || focusedBefore == m_reloadButton)
        takeInitialFocus();
}

void LoginView::announceNewError()
{
    const std::optional<QString> error = m_model->errorLine();
    // Comparing with the last line seen keeps repeated refreshes silent. A cleared error is
    // remembered too: "A", none, "A" is announced twice, while "A", "A" is announced once.
    if (error == m_announcedError)
        return;
    // Recorded even when the check below returns, so an error that arrives while the label is
    // hidden is not announced by a later refresh.
    m_announcedError = error;
    if (!error || error->isEmpty() || !m_errorLabel->isVisible())
        return;
    // Screen readers say an alert at once, wherever the user is.
    QAccessibleEvent alert(m_errorLabel, QAccessible::Alert);
    // The event lives on the stack: updateAccessibility() uses it during the call and does not
    // take ownership.
    QAccessible::updateAccessibility(&alert);
    Q_EMIT errorAnnounced(*error);
}

LoginView::~LoginView() = default;

void LoginView::refresh()
{
    const auto rows = LoginViewModel::summaryRows(m_shared.session->configuration());
    // Both sizes bound the loop, so a row without a value label built for it is skipped and not
    // read past the end.
    for (qsizetype i = 0; i < rows.size() && i < m_summaryValues.size(); ++i)
        m_summaryValues[i]->setText(rows[i].value);
    const QStringList& sourceProblems = m_shared.session->configuration().sourceProblems;
    UiStyle::setLabelText(m_sourceProblemLabel, sourceProblems.join(u'\n'));
    m_sourceProblemLabel->setVisible(!sourceProblems.isEmpty());

    // Hiding or disabling the focused button moves the focus on by itself:
    // decide from where it was before.
    QWidget* focused = QApplication::focusWidget();
    // Only a focused widget inside this screen counts; focus held anywhere else is passed on as
    // null.
    QWidget* focusedBefore = focused && isAncestorOf(focused) ? focused : nullptr;
    const bool busy = m_model->isBusy();
    // The cancel button and its row are shown before the focus is moved, as a hidden widget could
    // not receive it at once.
    m_cancelButton->setVisible(m_model->isCancelAvailable());
    m_busyRow->setVisible(busy);
    // The spinner shows no text, so its spoken name follows what is being waited for, the keyring
    // or the browser.
    m_spinner->setAccessibleName(m_model->busyText());
    UiStyle::setLabelText(m_waitingLabel, m_model->busyText());
    // The order differs by direction. Going busy, the focus leaves the sign-in button before
    // setEnabled(false) would push it down the chain; going idle, the button is enabled first,
    // because takeInitialFocus() checks isEnabled() and would otherwise pick the reload button.
    if (busy)
        keepFocusAcrossBusy(true, focusedBefore);
    m_signInButton->setEnabled(m_model->isSignInEnabled());
    if (!busy)
        keepFocusAcrossBusy(false, focusedBefore);

    const std::optional<QString> keyringLine = KeyringWording::stateLine(m_shared.session->keyringState());
    UiStyle::setLabelText(m_keyringLabel, keyringLine.value_or(QString()));
    // The same words as a failed sign-in's error line are said once.
    m_keyringLabel->setVisible(keyringLine
                               && !KeyringWording::errorSaysIt(m_shared.session->lastError(), *keyringLine));

    const std::optional<QString> error = m_model->errorLine();
    UiStyle::setLabelText(m_errorLabel, error.value_or(QString()));
    m_errorLabel->setVisible(error.has_value());

    UiStyle::setLabelText(m_bannerLabel, m_model->banner());
    m_bannerLabel->setVisible(!m_model->banner().isEmpty());
    // Runs last because it stays silent unless the error label is already visible.
    announceNewError();
}

} // namespace halvane
