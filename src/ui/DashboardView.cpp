/*
 * Builds the dashboard page: a header with an online badge, two groups that each pair a status
 * text with the button that starts its check, and a busy row. The view keeps no results of its
 * own: a click calls the view model, whose changed signal runs refresh(), and that copies the
 * model's texts and states into the widgets. The widgets must exist before the signals are
 * connected and the first refresh runs, since both use them. refresh() also carries the keyboard
 * focus across a check.
 */
#include "ui/DashboardView.h"

#include "ui/DashboardViewModel.h"
#include "ui/OnlineBadge.h"
#include "ui/UiStyle.h"
#include "ui/VerbatimText.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace halvane {

namespace {

// A group box holding a status text above a row with one button.
QGroupBox* makeCheckGroup(const QString& title, VerbatimText* status, QPushButton* button, QWidget* parent)
{
    auto* group = new QGroupBox(title, parent);
    group->setAccessibleName(title);
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(8);
    layout->addWidget(status);
    // The row belongs to no widget until addLayout() below, which makes the group the button's
    // parent. The stretch keeps the button at its own width instead of filling the row.
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    row->addStretch(1);
    layout->addLayout(row);
    return group;
}

// The "&" stays in the visible text, where Qt turns it into a shortcut, such as Alt+P for "&Ping
// GET /api/health"; the accessible name goes through withoutMnemonic() instead.
QPushButton* makeButton(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setAccessibleName(UiStyle::withoutMnemonic(text));
    return button;
}

} // namespace

DashboardView::DashboardView(const SharedObjects& shared, QWidget* parent)
    : QWidget(parent)
    , m_model(DashboardViewModel::create(*shared.session, *shared.api))
{
    setObjectName(QStringLiteral("DashboardView"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    buildHeader(layout, *shared.network);
    buildChecks(layout);
    buildProgressRow(layout);
    layout->addStretch(1);
    connectSignals();
    // Fills the texts, button states and busy row now, without waiting for the model's first
    // changed signal.
    refresh();
}

void DashboardView::buildHeader(QVBoxLayout* layout, NetworkPathMonitor& network)
{
    auto* header = new QHBoxLayout;
    header->addWidget(UiStyle::makeTitle2(tr("Dashboard"), this), 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_badge = new OnlineBadge(network, tr("Offline / constrained"), this);
    header->addWidget(m_badge, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    layout->addWidget(UiStyle::makeSecondary(
        tr("You are signed in. Tokens are stored in the keyring. Use the checks below to verify API connectivity "
           "and JWT acceptance."),
        this));
}

void DashboardView::buildChecks(QVBoxLayout* layout)
{
    // Created as a child of the view; the group box becomes its parent once makeCheckGroup() adds
    // it to the layout.
    m_healthLabel = new VerbatimText(this);
    m_healthLabel->setObjectName(QStringLiteral("healthStatus"));
    m_pingButton = makeButton(tr("&Ping GET /api/health"), QStringLiteral("pingButton"), this);
    layout->addWidget(makeCheckGroup(tr("API health (unauthenticated)"), m_healthLabel, m_pingButton, this));

    m_meLabel = new VerbatimText(this);
    m_meLabel->setObjectName(QStringLiteral("meStatus"));
    m_validateButton = makeButton(tr("&Validate GET /api/me"), QStringLiteral("validateButton"), this);
    layout->addWidget(makeCheckGroup(tr("Session (authenticated)"), m_meLabel, m_validateButton, this));
}

void DashboardView::buildProgressRow(QVBoxLayout* layout)
{
    m_progressRow = new QWidget(this);
    m_progressRow->setObjectName(QStringLiteral("checkingRow"));
    auto* progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(8);
    auto* spinner = new QProgressBar(m_progressRow);
    // A minimum and maximum of 0 make Qt draw a busy indicator instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(64, 10);
    spinner->setAccessibleName(tr("Checking API…"));
    auto* checking = new QLabel(m_progressRow);
    UiStyle::setLabelText(checking, spinner->accessibleName());
    progressLayout->addWidget(spinner, 0, Qt::AlignVCenter);
    progressLayout->addWidget(checking, 0, Qt::AlignVCenter);
    progressLayout->addStretch(1);
    layout->addWidget(m_progressRow);
}

void DashboardView::connectSignals()
{
    connect(m_pingButton, &QPushButton::clicked, this, [this, model = m_model] {
        // Recorded before the model is called, because refresh() can move the focus away once the
        // check begins. If the button has no focus at the click, null is stored and no focus is
        // moved back afterwards.
        m_returnFocusTo = m_pingButton->hasFocus() ? m_pingButton : nullptr;
        model->pingHealth();
    });
    connect(m_validateButton, &QPushButton::clicked, this, [this, model = m_model] {
        m_returnFocusTo = m_validateButton->hasFocus() ? m_validateButton : nullptr;
        model->validateMe();
    });
    connect(m_model.get(), &DashboardViewModel::changed, this, &DashboardView::refresh);
}

DashboardView::~DashboardView() = default;

void DashboardView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
    // Asked at each show, not in the constructor, so building the page starts no check; whether
    // one is still needed is left to the model.
    m_model->runInitialCheckIfNeeded();
}

void DashboardView::refresh()
{
    m_healthLabel->setText(m_model->healthStatus());
    m_meLabel->setText(m_model->meStatus());
    // A disabled button loses focus to the next widget in the chain, which
    // can be the sidebar, where the next arrow key swaps the screen out.
    // While its check runs, the focus waits on the check's own outcome.
    if (m_model->isPinging()) {
        // Has to run before the setEnabled() calls below: once a button is disabled it has already
        // lost the focus, and hasFocus() could no longer tell which label should take it.
        if (m_pingButton->hasFocus())
            m_healthLabel->setFocus();
        else if (m_validateButton->hasFocus())
            m_meLabel->setFocus();
    }
    m_pingButton->setEnabled(m_model->isPingEnabled());
    m_validateButton->setEnabled(m_model->isValidateEnabled());
    m_progressRow->setVisible(m_model->isPinging());
    // Once no check is running, the focus goes back to the clicked button. After Validate it moves
    // from m_meLabel to m_validateButton, or to m_pingButton if Validate is disabled by then.
    if (!m_model->isPinging() && m_returnFocusTo) {
        QPushButton* target = m_returnFocusTo->isEnabled() ? m_returnFocusTo.data() : m_pingButton;
        // Cleared after the target is picked, so the return happens once per click and later
        // refreshes leave the focus alone.
        m_returnFocusTo = nullptr;
        target->setFocus();
    }
}

} // namespace halvane
