#include "history_view.h"

#include "runtime/errors.h"
#include "widgets/history_picture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QTableWidget>
#include <QThread>
#include <QToolTip>
#include <QVBoxLayout>

namespace trillmate {

HistoryCanvas::HistoryCanvas(QWidget* parent)
    : QWidget(parent), picture_(std::make_unique<HistoryPicture>(record_, zone_)) {
    setMouseTracking(true);
}

HistoryCanvas::~HistoryCanvas() = default;

void HistoryCanvas::setRecord(const TrainingRecord& record, const QTimeZone& zone) {
    record_ = record;
    zone_ = zone;
    picture_ = std::make_unique<HistoryPicture>(record_, zone_);
    setFixedSize(sizeHint());
    update();
}

QSize HistoryCanvas::sizeHint() const {
    return picture_->size();
}

QString HistoryCanvas::textAt(QPoint at) const {
    const auto piece = picture_->pieceAt(at);
    return piece ? pieceText(*piece, zone_) : QString();
}

void HistoryCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    picture_->paint(p);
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
    scroll_->setWidget(canvas_);
    scroll_->setObjectName(QStringLiteral("history_picture"));
    canvas_->setObjectName(QStringLiteral("history_canvas"));
    days_->setObjectName(QStringLiteral("history_days"));
    days_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    days_->verticalHeader()->hide();
    days_->viewport()->installEventFilter(this);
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
    loading_ = false;
    record_ = record;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    canvas_->setRecord(record, zone);
    // The text report's columns, and each outage in a few words before the changes.
    QStringList head = dayTableHead(record);
    head.insert(head.size() - 1, QStringLiteral("outages"));
    days_->clear();
    days_->setColumnCount(int(head.size()));
    // Captions of several words on two lines, so that the columns are as narrow as their cells.
    for (QString& caption : head)
        if (const qsizetype space = caption.indexOf(QLatin1Char(' '));
            space > 2 && caption.size() - space > 3)
            caption[space] = QLatin1Char('\n');
    days_->setHorizontalHeaderLabels(head);
    days_->setRowCount(int(record.days.size()));
    for (qsizetype i = 0; i < record.days.size(); ++i) {
        const DayRow& d = record.days[i];
        QStringList outages, whole;
        for (const Outage& o : d.outages) {
            const QString times = outageTimes(o, zone);
            outages.append(times + QLatin1Char(' ') + causePhrase(o.cause));
            whole.append(times + QLatin1Char(' ') + o.cause);
        }
        QStringList cells = dayTableCells(record, d);
        cells.insert(cells.size() - 1, outages.join(QStringLiteral("; ")));
        for (qsizetype c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setToolTip(c == cells.size() - 2 ? whole.join(QLatin1Char('\n')) : cells[c]);
            days_->setItem(int(i), int(c), item);
        }
    }
    fitColumns();
    // Both open at the period's end, where the newest day is.
    days_->scrollToBottom();
    const int newest =
        canvas_->picture().rowsTop() + int(record.days.size()) * HistoryPicture::rowHeight;
    scroll_->ensureVisible(0, newest, 0, HistoryPicture::legendHeight);
    summary_->setText(!error.isEmpty() ? QStringLiteral("The logs cannot be read: ") + error
                      : record.empty() ? QStringLiteral("Nothing is logged yet.")
                                       : methodsParagraph(record, zone));
    emit loaded();
}

void THistoryView::fitColumns() {
    if (fitting_)
        return; // the scroll bars that the sizes below show or hide resize the table again
    const QScopedValueRollback<bool> fitting(fitting_, true);
    days_->resizeColumnsToContents();
    // The long texts (outages and changes) share what the others leave, each shown whole in
    // its tooltip.
    QHeaderView* header = days_->horizontalHeader();
    const int count = days_->columnCount();
    if (count < 2)
        return;
    int others = 0;
    for (int c = 0; c < count - 2; ++c)
        others += header->sectionSize(c);
    const int width = days_->viewport()->width(), room = width - others;
    const int outages = header->sectionSize(count - 2), changes = header->sectionSize(count - 1);
    if (outages + changes <= room)
        return;
    if (room >= 160) {
        header->resizeSection(count - 2, std::min(outages, std::max(room / 2, room - changes)));
        header->resizeSection(count - 1, room - header->sectionSize(count - 2));
        return;
    }
    // A large font or a narrow window: every column gives up its share, elided, the whole
    // text in its tooltip.
    const double share = double(width) / double(others + outages + changes);
    int used = 0;
    for (int c = 0; c < count - 1; ++c) {
        header->resizeSection(c, std::max(24, int(header->sectionSize(c) * share)));
        used += header->sectionSize(c);
    }
    header->resizeSection(count - 1, std::max(24, width - used));
}

bool THistoryView::eventFilter(QObject* watched, QEvent* event) {
    // The table's own width decides, as it comes: a vertical scroll bar that appears once the
    // rows are in takes its part of it.
    if (watched == days_->viewport() && event->type() == QEvent::Resize && days_->columnCount() > 0)
        fitColumns();
    return QDialog::eventFilter(watched, event);
}

} // namespace trillmate
