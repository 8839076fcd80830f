#include "durations_view.h"

#include "bird_records/bout_durations.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

namespace trillmate {

TDurationsView::TDurationsView(QWidget* parent, const SpectrogramShape& shape)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("durationsView"));
    setWindowTitle(QStringLiteral("Bout durations"));
    resize(1180, 600); // fits a 1280×800 screen

    chart_ = new QChart;
    chart_->legend()->hide();
    x_ = new QValueAxis;
    x_->setTitleText(QStringLiteral("bout duration (ms)"));
    x_->setLabelFormat(QStringLiteral("%d"));
    y_ = new QValueAxis;
    y_->setTitleText(QStringLiteral("bouts"));
    y_->setLabelFormat(QStringLiteral("%d"));
    for (QValueAxis* axis : {x_, y_}) {
        axis->setTickType(QValueAxis::TicksDynamic);
        axis->setTickAnchor(0);
    }
    chart_->addAxis(x_, Qt::AlignBottom);
    chart_->addAxis(y_, Qt::AlignLeft);

    rangeTop_ = new QLineSeries(this);
    rangeBottom_ = new QLineSeries(this);
    range_ = new QAreaSeries(rangeTop_, rangeBottom_);
    range_->setName(QStringLiteral("limits"));
    range_->setColor(QColor(255, 200, 0, 90));
    range_->setBorderColor(QColor(200, 140, 0));
    barsTop_ = new QLineSeries(this);
    bars_ = new QAreaSeries(barsTop_);
    bars_->setName(QStringLiteral("bouts"));
    bars_->setColor(QColor(60, 110, 180));
    bars_->setBorderColor(QColor(30, 60, 110));
    for (QAreaSeries* s : {range_, bars_}) {
        chart_->addSeries(s);
        s->attachAxis(x_);
        s->attachAxis(y_);
    }

    view_ = new QChartView(chart_, this);
    view_->setObjectName(QStringLiteral("durationsChart"));
    view_->setRenderHint(QPainter::Antialiasing);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("durationsSummary"));
    summary_->setWordWrap(true);
    next_ = new TNextUpdate(shape, this);
    auto* both = new QHBoxLayout(this);
    auto* layout = new QVBoxLayout;
    both->addLayout(layout, 1);
    both->addWidget(next_);
    layout->addWidget(view_, 1);
    layout->addWidget(summary_);
}

void TDurationsView::setBouts(const QString& birdId, const QList<int>& durations) {
    birdId_ = birdId;
    durations_ = durations;
    problem_.clear();
    const int largest =
        durations.isEmpty() ? 0 : *std::max_element(durations.begin(), durations.end());
    binWidth_ = readableBinWidth(std::max(largest, 1));
    bins_ = histogram(durations, binWidth_);
    redraw();
}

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
    QWidget::closeEvent(event);
    emit closed();
}

void TDurationsView::setSelected(const QString& birdId, int minDuration, int maxDuration,
                                 const QList<SelectedBout>& bouts) {
    selected_ = Selected{birdId, minDuration, maxDuration, int(bouts.size())};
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
    QList<QPointF> steps;
    int tallest = 0;
    for (qsizetype i = 0; i < bins_.size(); ++i) {
        const qreal left = qreal(i * binWidth_), right = left + binWidth_;
        steps << QPointF(left, 0) << QPointF(left, bins_[i]) << QPointF(right, bins_[i])
              << QPointF(right, 0);
        tallest = std::max(tallest, bins_[i]);
    }
    barsTop_->replace(steps);
    // Whole numbers at readable steps on both axes.
    const int countStep = readableBinWidth(std::max(tallest, 1), 6);
    const qreal top = qreal((tallest / countStep + 1) * countStep);
    const qreal right =
        std::max<qreal>({qreal(bins_.size() * binWidth_), qreal(max_), qreal(min_), 100.0});
    x_->setRange(0, right);
    x_->setTickInterval(readableBinWidth(int(right), 8));
    y_->setRange(0, top);
    y_->setTickInterval(countStep);
    const qreal low = std::clamp<qreal>(min_, 0, right), high = std::clamp<qreal>(max_, 0, right);
    rangeTop_->replace({QPointF(low, top), QPointF(std::max(low, high), top)});
    rangeBottom_->replace({QPointF(low, 0), QPointF(std::max(low, high), 0)});

    QString text;
    bool warning = false;
    if (!problem_.isEmpty()) {
        text = problem_;
    } else if (durations_.isEmpty()) {
        text = QStringLiteral("No bout of %1 is in the bouts table").arg(birdId_);
        warning = true;
    } else {
        const int inRange = countInRange(durations_, min_, max_);
        std::optional<int> selected;
        if (selected_ && selected_->birdId == birdId_ && selected_->min == min_ &&
            selected_->max == max_)
            selected = selected_->count;
        text = durationsSummary(inRange, int(durations_.size()), min_, max_, selected);
        warning = inRange == 0 && selected.value_or(0) == 0;
    }
    summary_->setText(text);
    QPalette p = summary_->palette();
    p.setColor(QPalette::WindowText,
               warning ? QColor(Qt::red) : palette().color(QPalette::WindowText));
    summary_->setPalette(p);
}

} // namespace trillmate
