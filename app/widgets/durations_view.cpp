/*
 * Shows a bird's bout durations as a chart, a line of words and the list for the next update. Each
 * setter stores its share of the state and calls redraw(), which rebuilds title, chart and words
 * from all the fields, so the setters may come in any order. The list is filled directly by
 * setSelected(), not by redraw().
 */
#include "durations_view.h"

#include "bird_records/bout_durations.h"
#include "histogram_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace trillmate {

TDurationsView::TDurationsView(QWidget* parent, const SpectrogramShape& shape)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("durationsView"));
    setWindowTitle(QStringLiteral("Bout durations"));
    // Narrow enough to sit beside the main window, or left of its sliders, on a 1024-wide
    // screen: the chart above the list of the next update.
    setMinimumSize(360, 400);
    resize(620, 900);

    view_ = new THistogram(this);
    view_->setObjectName(QStringLiteral("durationsChart"));
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("durationsSummary"));
    summary_->setWordWrap(true);
    next_ = new TNextUpdate(shape, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 2);
    layout->addWidget(summary_);
    layout->addWidget(next_, 3);
}

void TDurationsView::setBouts(const QString& birdId, const QList<int>& durations) {
    birdId_ = birdId;
    durations_ = durations;
    problem_.clear();
    const int largest =
        durations.isEmpty() ? 0 : *std::max_element(durations.begin(), durations.end());
    // With no bouts the largest is 0; raising it to 1 gives the bin width a positive length to
    // work from.
    binWidth_ = readableBinWidth(std::max(largest, 1));
    bins_ = histogram(durations, binWidth_);
    redraw();
}

// The bird's name and the limits stay, so the title still names the last bird given. The text
// holds until the next setBouts() clears it.
void TDurationsView::setProblem(const QString& text) {
    durations_.clear();
    bins_.clear();
    problem_ = text;
    redraw();
}

void TDurationsView::setLimits(int minDuration, int maxDuration) {
    min_ = minDuration;
    max_ = maxDuration;
    redraw();
}

void TDurationsView::closeEvent(QCloseEvent* event) {
    next_->closeViews();
    QWidget::closeEvent(event);
    emit closed();
}

void TDurationsView::setSelected(const QString& birdId, int minDuration, int maxDuration,
                                 const QList<SelectedBout>& bouts) {
    // A bout with an empty leftOut is placed, the others are passed over: 12 bouts, 2 of them with
    // a reason, give a count of 10 and 2 left out.
    const int placed = int(std::count_if(
        bouts.begin(), bouts.end(), [](const SelectedBout& b) { return b.leftOut.isEmpty(); }));
    selected_ = Selected{birdId, minDuration, maxDuration, placed, int(bouts.size()) - placed};
    next_->setBouts(bouts);
    redraw();
}

void TDurationsView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString TDurationsView::summary() const {
    return summary_->text();
}

bool TDurationsView::summaryIsWarning() const {
    return summary_->palette().color(QPalette::WindowText) == QColor(Qt::red);
}

void TDurationsView::redraw() {
    setWindowTitle(birdId_.isEmpty() ? QStringLiteral("Bout durations")
                                     : QStringLiteral("Bout durations of %1").arg(birdId_));
    view_->setBins(bins_, binWidth_);
    view_->setRange(min_, max_);

    QString text;
    bool warning = false;
    // The first case that holds wins: a problem hides the yoke, and the yoke hides the counts, as
    // a yoked box's own limits don't choose its set.
    if (!problem_.isEmpty()) {
        text = problem_;
    } else if (!yokedTo_.isEmpty()) {
        text = QStringLiteral("Yoked to %1: the next update places %1's newest set, listed below")
                   .arg(yokedTo_);
    } else if (durations_.isEmpty()) {
        text = QStringLiteral("No bout of %1 is in the bouts table").arg(birdId_);
        warning = true;
    } else {
        const int inRange = countInRange(durations_, min_, max_);
        std::optional<int> selected;
        int leftOut = 0;
        // A selection made for another bird or other limits is ignored, so after setLimits() moves
        // a limit the words carry no selected count until a matching setSelected() arrives.
        if (selected_ && selected_->birdId == birdId_ && selected_->min == min_ &&
            selected_->max == max_)
            selected = selected_->count, leftOut = selected_->leftOut;
        text = durationsSummary(inRange, int(durations_.size()), min_, max_, selected);
        if (leftOut > 0)
            text += QStringLiteral(", passing over %1 re-recorded playback%2")
                        .arg(leftOut)
                        .arg(leftOut == 1 ? QString() : QStringLiteral("s"));
        // Red needs both counts at zero; a selection not known yet counts as zero.
        warning = inRange == 0 && selected.value_or(0) == 0;
    }
    summary_->setText(text);
    QPalette p = summary_->palette();
    // The normal colour comes from the window's palette, since the label's own may still be red
    // from the last redraw.
    p.setColor(QPalette::WindowText,
               warning ? QColor(Qt::red) : palette().color(QPalette::WindowText));
    summary_->setPalette(p);
}

} // namespace trillmate
