/*
 * Shows one button and the raw text its fetch produced, with a busy bar floating over the text. A
 * click starts the model's coroutine, the model answers with changed(), and refresh() copies
 * preview, loading state and button state back into the widgets. The bar is outside any layout, so
 * it is re-centred from refresh() and from an event filter on the text's viewport.
 */
#include "ui/IncidentsPlaceholderView.h"

#include "ui/IncidentsViewModel.h"
#include "ui/OnlineBadge.h"
#include "ui/UiStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace halvane {

QString IncidentsPlaceholderView::noteRichText()
{
    return tr("Placeholder list — JSON mapping ships in a later phase. Contract: <code>apps/web/lib/api</code> → "
              "<code>fetchIncidents</code>.");
}

IncidentsPlaceholderView::IncidentsPlaceholderView(const SharedObjects& shared, QWidget* parent)
    : QWidget(parent)
    , m_model(IncidentsViewModel::create(*shared.session, *shared.api))
{
    setObjectName(QStringLiteral("IncidentsPlaceholderView"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->addWidget(UiStyle::makeTitle2(tr("Incidents"), this), 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_badge = new OnlineBadge(*shared.network, tr("Offline"), this);
    header->addWidget(m_badge, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    auto* note = new QLabel(this);
    note->setObjectName(QStringLiteral("incidentsNote"));
    note->setTextFormat(Qt::RichText);
    note->setWordWrap(true);
    note->setText(noteRichText());
    // The visible text carries markup, so assistive technology gets the same sentence without it.
    note->setAccessibleName(tr("Placeholder list — JSON mapping ships in a later phase. Contract: apps/web/lib/api → "
                               "fetchIncidents."));
    UiStyle::applySecondary(note);
    layout->addWidget(note);

    m_fetchButton = new QPushButton(tr("&Fetch preview (authorized)"), this);
    m_fetchButton->setObjectName(QStringLiteral("fetchButton"));
    m_fetchButton->setAccessibleName(UiStyle::withoutMnemonic(m_fetchButton->text()));
    layout->addWidget(m_fetchButton, 0, Qt::AlignLeading);

    m_preview = new QPlainTextEdit(this);
    m_preview->setObjectName(QStringLiteral("incidentsPreview"));
    m_preview->setReadOnly(true);
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_preview->setFont(UiStyle::monospacedBodyFont());
    m_preview->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_preview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_preview->setFrameShape(QFrame::NoFrame);
    m_preview->setBackgroundVisible(false);
    m_preview->viewport()->setAutoFillBackground(false);
    // The viewport is the widget inside the scroll area that holds the text; watching its resize
    // events lets placeProgress() follow the size of the preview.
    m_preview->viewport()->installEventFilter(this);
    layout->addWidget(m_preview, 1);

    m_progress = new QProgressBar(m_preview);
    m_progress->setObjectName(QStringLiteral("incidentsProgress"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(120, 14);
    m_progress->setAccessibleName(tr("Loading"));

    // The lambda holds the model, not this widget, so a running fetch is not tied to the life of
    // the screen; passing this as context drops the connection with the widget.
    connect(m_fetchButton, &QPushButton::clicked, this, [model = m_model] { model->fetchPreview(); });
    connect(m_model.get(), &IncidentsViewModel::changed, this, &IncidentsPlaceholderView::refresh);
    refresh();
}

IncidentsPlaceholderView::~IncidentsPlaceholderView() = default;

void IncidentsPlaceholderView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

bool IncidentsPlaceholderView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_preview->viewport() && event->type() == QEvent::Resize)
        placeProgress();
    return QWidget::eventFilter(watched, event);
}

void IncidentsPlaceholderView::placeProgress()
{
    // For a preview of 400 by 300, rect().center() is (199, 149); taking off half of the 120 by 14
    // bar, (60, 7), puts its corner at (139, 142).
    const QRect area = m_preview->rect();
    m_progress->move(area.center() - QPoint(m_progress->width() / 2, m_progress->height() / 2));
}

void IncidentsPlaceholderView::refresh()
{
    // Setting the text resets cursor, selection and scroll position, so it is done only when the
    // text differs; a refresh for a mere button change leaves the reader's place alone.
    if (m_preview->toPlainText() != m_model->preview()) {
        m_preview->setPlainText(m_model->preview());
        // A response body can be long, so only its first 200 characters become the spoken name.
        m_preview->setAccessibleName(m_model->preview().left(200));
    }
    m_fetchButton->setEnabled(m_model->isFetchEnabled());
    m_progress->setVisible(m_model->isLoading());
    placeProgress();
    m_progress->raise();
}

} // namespace halvane
