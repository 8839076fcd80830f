/*
 * Shows the training record as a picture with tooltips, a table of days and a paragraph. load()
 * reads the logs and builds the record on a thread of its own, then queues showRecord() on the
 * application's thread, which fills all three parts and emits loaded(). loading_, set by the one
 * and cleared by the other, keeps a second read from starting meanwhile. alive_ is shared with the
 * thread, so the flag can still be read after the view has gone.
 */
#include "history_view.h"

#include "runtime/errors.h"
#include "widgets/history_picture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTableWidget>
#include <QThread>
#include <QToolTip>
#include <QVBoxLayout>

namespace trillmate {

HistoryCanvas::HistoryCanvas(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
}

void HistoryCanvas::setRecord(const TrainingRecord& record, const QTimeZone& zone) {
    // Kept here because HistoryPicture holds only a reference: a new picture is made from these
    // fields for each size, paint and tooltip.
    record_ = record;
    zone_ = zone;
    // Comes after the record is stored, since sizeHint() counts its days. The scroll area does not
    // resize the canvas by itself, so each new record has to.
    setFixedSize(sizeHint());
    update();
}

QSize HistoryCanvas::sizeHint() const {
    return HistoryPicture(record_, zone_).size();
}

QString HistoryCanvas::textAt(QPoint at) const {
    const auto piece = HistoryPicture(record_, zone_).pieceAt(at);
    return piece ? pieceText(*piece, zone_) : QString();
}

void HistoryCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    HistoryPicture(record_, zone_).paint(p);
}

bool HistoryCanvas::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = textAt(help->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        // Also over an empty spot: the event is dealt with, and the base class does not see it.
        return true;
    }
    return QWidget::event(event);
}

THistoryView::THistoryView(QWidget* parent)
    : QDialog(parent), canvas_(new HistoryCanvas), scroll_(new QScrollArea),
      days_(new QTableWidget), summary_(new QLabel), alive_(std::make_shared<bool>(true)) {
    setObjectName(QStringLiteral("history"));
    setWindowTitle(QStringLiteral("History"));
    // The scroll area takes ownership of the canvas, and the layout below makes the other widgets
    // children of the dialog, so none is deleted by hand.
    scroll_->setWidget(canvas_);
    scroll_->setObjectName(QStringLiteral("history_picture"));
    canvas_->setObjectName(QStringLiteral("history_canvas"));
    days_->setObjectName(QStringLiteral("history_days"));
    days_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    days_->verticalHeader()->hide();
    summary_->setObjectName(QStringLiteral("history_summary"));
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll_, 3);
    layout->addWidget(days_, 2);
    layout->addWidget(summary_);
    // Small enough to go round the main window on a 1024 × 768 screen.
    setMinimumSize(480, 220);
    resize(1000, 640);
}

// Tells a read still under way that its answer has nowhere to go; the thread's copy of the pointer
// keeps the flag itself in being.
THistoryView::~THistoryView() {
    *alive_ = false;
}

void THistoryView::load(const QString& profile, const QString& playbackLog,
                        const QString& sessionLog) {
    // A call during a read is dropped, not queued: its paths are ignored and the first read's
    // answer is shown.
    if (loading_)
        return;
    loading_ = true;
    summary_->setText(QStringLiteral("reading\u2026"));
    // A log of a year is read off the window's thread; the answer comes back to it, and is
    // dropped if the view went meanwhile (`alive` is only touched on the window's thread).
    QThread* thread = QThread::create([this, profile, playbackLog, sessionLog, alive = alive_] {
        // The thread works on locals and captured copies; it passes `this` on but must not use it,
        // as the view may be gone.
        TrainingRecord record;
        QString error;
        const QTimeZone zone = QTimeZone::systemTimeZone();
        try {
            const TrainingInput input = readTrainingLogs(playbackLog, sessionLog);
            const QDate today = QDate::currentDate();
            // Without any logged date the record runs from today to today.
            const auto dates = loggedDates(input, zone);
            record = buildTrainingRecord(input, dates ? dates->first : today, today, zone,
                                         QDateTime::currentSecsSinceEpoch());
            record.profile = profile;
        } catch (...) {
            // An exception leaving the thread's function would end the program, so it travels on
            // as text.
            error = currentExceptionMessage();
        }
        // The application object receives the call, not the view, which may be deleted before the
        // call is made or run.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, record, error] {
                if (*alive)
                    showRecord(record, error);
            },
            Qt::QueuedConnection);
    });
    // The thread object has no parent, so it is deleted when its run ends, whether or not the view
    // still exists.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void THistoryView::showRecord(const TrainingRecord& record, const QString& error) {
    // Cleared after a failed read too, so that load() can be called again.
    loading_ = false;
    record_ = record;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    canvas_->setRecord(record, zone);
    const QStringList head{"date",    "covered min", "outage min", "off min",
                           "updates", "bouts",       "outages",    "changes"};
    // clear() removes the header labels as well, and labels are set only for columns that exist,
    // so the column count comes before them.
    days_->clear();
    days_->setColumnCount(int(head.size()));
    days_->setHorizontalHeaderLabels(head);
    days_->setRowCount(int(record.days.size()));
    for (qsizetype i = 0; i < record.days.size(); ++i) {
        const DayRow& d = record.days[i];
        int updates = 0;
        // Failed updates count as well: one trigger with 3 finished and 1 failed and another with
        // 2 finished give 6.
        for (const TriggerCount& c : d.updates)
            updates += c.finished + c.failed;
        QStringList outages;
        for (const Outage& o : d.outages)
            outages.append(
                QStringLiteral("%1\u2013%2 %3")
                    .arg(
                        QDateTime::fromSecsSinceEpoch(o.from, zone)
                            .toString(QStringLiteral("HH:mm")),
                        QDateTime::fromSecsSinceEpoch(o.to, zone).toString(QStringLiteral("HH:mm")),
                        o.cause));
        // In the same order as `head`: a column added to one needs its place in the other.
        const QStringList cells{
            d.date.toString(Qt::ISODate),       QString::number(d.covered),
            QString::number(d.outage),          QString::number(d.off),
            QString::number(updates),           QString::number(d.bouts.size()),
            outages.join(QStringLiteral("; ")), d.changes.join(QStringLiteral("; "))};
        for (qsizetype c = 0; c < cells.size(); ++c)
            days_->setItem(int(i), int(c), new QTableWidgetItem(cells[c]));
    }
    days_->resizeColumnsToContents();
    days_->scrollToBottom();
    // The error is tested first, because the record that comes with it says nothing about what the
    // logs hold.
    summary_->setText(!error.isEmpty() ? QStringLiteral("The logs cannot be read: ") + error
                      : record.empty() ? QStringLiteral("Nothing is logged yet.")
                                       : methodsParagraph(record, zone));
    emit loaded();
}

} // namespace trillmate
