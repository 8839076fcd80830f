#pragma once

#include <QList>
#include <QWidget>

namespace trillmate {

// Bouts by duration as bars, with the range between the two limits shaded and both axes
// labelled at readable whole-number steps. Drawn by itself: it needs no chart library, which
// the Windows build lacks.
class THistogram : public QWidget {
    Q_OBJECT
public:
    explicit THistogram(QWidget* parent = nullptr);

    void setBins(const QList<int>& bins, int binWidth);
    void setRange(int low, int high);

    // The axes' ends and steps, as drawn.
    struct Scale {
        int right = 100, xStep = 10;
        int top = 1, yStep = 1;
    };
    static Scale scaleFor(const QList<int>& bins, int binWidth, int low, int high);
    Scale scale() const { return scaleFor(bins_, binWidth_, low_, high_); }

    QSize sizeHint() const override { return {640, 420}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<int> bins_;
    int binWidth_ = 1;
    int low_ = 0, high_ = 0;
};

} // namespace trillmate
