/*
 * Shows the boxes of a shared board folder in a table, with a line of counts below. setBoard names
 * the folder, starts the timer and asks for the first read; the timer and the button ask for later
 * ones through refresh. A worker thread reads the folder and works out the rows, then hands both
 * to showBoard on the window's thread. There reading_ allows one read at a time, and alive_ lets
 * an answer that comes after the view is gone be dropped.
 */
#include "lab_view.h"

#include "runtime/program_settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace trillmate {

namespace {

// Silent, Late and other states without a case take the red default, so a newly added state stands
// out until it has a colour of its own.
QColor colourOf(BoardRow::State s) {
    switch (s) {
    case BoardRow::State::Ok:
        return QColor(0xc8, 0xe6, 0xc9);
    case BoardRow::State::Off:
        return QColor(0xe0, 0xe0, 0xe0);
    case BoardRow::State::Dark:
        return QColor(0xb0, 0xbe, 0xc5);
    case BoardRow::State::Warning:
        return QColor(0xff, 0xe0, 0xb2);
    default:
        return QColor(0xff, 0xcd, 0xd2);
    }
}

} // namespace

TLabView::TLabView(QWidget* parent)
    : QDialog(parent), table_(new QTableWidget(this)), summary_(new QLabel(this)),
      refresh_(new QPushButton(QStringLiteral("Refresh"), this)), timer_(new QTimer(this)),
      alive_(std::make_shared<bool>(true)) {
    setObjectName(QStringLiteral("labView"));
    table_->setObjectName(QStringLiteral("labTable"));
    summary_->setObjectName(QStringLiteral("labSummary"));
    refresh_->setObjectName(QStringLiteral("labRefresh"));
    summary_->setWordWrap(true);
    table_->setColumnCount(8);
    table_->setHorizontalHeaderLabels(
        {"PC", "profile", "bird", "state", "last set", "next", "against the plan", "warnings"});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->horizontalHeader()->setStretchLastSection(true);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(summary_, 1);
    bottom->addWidget(refresh_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addLayout(bottom);
    resize(980, 420);
    connect(refresh_, &QPushButton::clicked, this, &TLabView::refresh);
    connect(table_, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { rowActivated(row); });
    // Only the interval is set here; setBoard starts the timer once there is a folder to read.
    timer_->setInterval(everyMs);
    connect(timer_, &QTimer::timeout, this, &TLabView::refresh);
}

TLabView::~TLabView() {
    *alive_ = false;
}

void TLabView::setBoard(const QString& dir) {
    dir_ = dir;
    setWindowTitle(QStringLiteral("Lab \u2014 ") +
                   (dir.isEmpty() ? QStringLiteral("no board") : QDir::toNativeSeparators(dir)));
    if (dir.isEmpty()) {
        timer_->stop();
        refresh_->setEnabled(false);
        summary_->setText(QStringLiteral("No lab board is set: name a folder that every PC "
                                         "reaches as [lab] board in %1")
                              .arg(QDir::toNativeSeparators(settingsFilePath())));
        return;
    }
    timer_->start();
    refresh();
}

// Hiding ends the periodic reads until setBoard starts the timer again; a read already under way
// still arrives in showBoard.
void TLabView::hideEvent(QHideEvent* event) {
    timer_->stop();
    QDialog::hideEvent(event);
}

void TLabView::refresh() {
    // A tick or click during a read is dropped, not queued, so a hanging share holds one thread
    // and not one more at every tick.
    if (reading_ || dir_.isEmpty())
        return;
    reading_ = true;
    refresh_->setEnabled(false);
    summary_->setText(QStringLiteral("reading the board\u2026"));
    // A share that hangs holds this thread, never the window's.
    QThread* thread = QThread::create([this, dir = dir_, alive = alive_] {
        const BoardFolder folder = readBoardFolder(dir);
        const QList<BoardRow> rows =
            boardRows(folder.entries, folder.plan, QDateTime::currentDateTime(), boardHost());
        // Queued on the application object, because the view may be gone by now. The lambda runs
        // on the window's thread, where the destructor also clears the flag, so the view cannot
        // vanish between the check and the call; the shared pointer keeps the flag itself alive.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, folder, rows] {
                if (*alive)
                    showBoard(folder, rows);
            },
            Qt::QueuedConnection);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void TLabView::showBoard(const BoardFolder& folder, const QList<BoardRow>& rows) {
    reading_ = false;
    refresh_->setEnabled(true);
    // Kept in the table's order, so that rowActivated can use a table row as its index.
    rows_ = rows;
    table_->setRowCount(int(rows.size()));
    for (int i = 0; i < int(rows.size()); ++i) {
        const BoardRow& r = rows[i];
        // The order must match the header captions, and the numbers 3, 6 and 7 below pick state,
        // plan and warnings out of it. Without drift the plan cell says "as planned" only for a
        // planned box and otherwise stays empty.
        const QStringList cells{r.host,
                                r.profile,
                                r.bird,
                                r.stateText,
                                boardAgeText(r.setAge),
                                r.nextDue,
                                r.drift.isEmpty()
                                    ? (r.planned ? QStringLiteral("as planned") : QString())
                                    : r.drift.join(QStringLiteral("; ")),
                                r.warnings.join(QStringLiteral("; "))};
        for (int c = 0; c < int(cells.size()); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c == 3)
                item->setBackground(colourOf(r.state));
            if (c == 6 && !r.drift.isEmpty())
                item->setBackground(colourOf(BoardRow::State::Warning));
            if (c == 6 || c == 7)
                item->setToolTip(cells[c]);
            if (r.local) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            table_->setItem(i, c, item);
        }
        // The same condition as in rowActivated, so the hint appears only on rows that a
        // double-click can open.
        if (r.local && r.entry)
            table_->item(i, 1)->setToolTip(QStringLiteral("a box of this PC: double-click for "
                                                          "its History"));
    }
    table_->resizeColumnsToContents();
    // A long drift or warning keeps its whole text in the tooltip, not the width of the rest.
    for (int c = 0; c < table_->columnCount(); ++c)
        table_->setColumnWidth(c, std::min(table_->columnWidth(c), 340));
    int silent = 0, drift = 0;
    for (const BoardRow& r : rows) {
        // Each comparison adds 0 or 1. One box Silent, one Late and one Ok but drifting read as "3
        // boxes, 2 silent or late, 1 off the plan".
        silent += r.state == BoardRow::State::Silent || r.state == BoardRow::State::Late;
        drift += !r.drift.isEmpty();
    }
    QString text = QStringLiteral("%1 boxes, %2 silent or late, %3 off the plan; read at %4")
                       .arg(rows.size())
                       .arg(silent)
                       .arg(drift)
                       .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    if (!folder.hasPlan)
        text += QStringLiteral(" (no plan.csv in the board folder)");
    for (const QString& p : folder.planProblems)
        text += QStringLiteral("\n") + p;
    summary_->setText(text);
    emit shown();
}

// Does nothing for a row of another PC, a row without an entry, or while openHistory is unset.
void TLabView::rowActivated(int row) {
    if (row < 0 || row >= rows_.size())
        return;
    const BoardRow& r = rows_[row];
    if (r.local && r.entry && openHistory)
        openHistory(r.profile);
}

} // namespace trillmate
