#pragma once

#include "widgets/histogram_view.h"
#include "widgets/next_update_view.h"

#include <QList>
#include <QWidget>
#include <optional>

class QLabel;

namespace trillmate {

// A second, non-modal window: a bird's recent bouts by duration, the range between the two
// limits shaded, and in words how many lie inside. It never opens a box: what keeps it from
// showing the bouts is said inside it.
class TDurationsView : public QWidget {
    Q_OBJECT
public:
    explicit TDurationsView(QWidget* parent = nullptr,
                            const SpectrogramShape& shape = SpectrogramShape());

    // The durations of the bird's newest bouts, newest first.
    void setBouts(const QString& birdId, const QList<int>& durations);
    // Why there is nothing to show.
    void setProblem(const QString& text);
    // Recounts from the durations already read: no query.
    void setLimits(int minDuration, int maxDuration);
    // The bouts the next update selects with these limits.
    void setSelected(const QString& birdId, int minDuration, int maxDuration,
                     const QList<SelectedBout>& bouts);
    TNextUpdate* nextUpdate() const { return next_; }
    // A yoked box's: its next set is that box's, whatever its own limits select.
    void setYokedTo(const QString& source) {
        yokedTo_ = source;
        redraw();
    }

    QString summary() const;
    bool summaryIsWarning() const;
    // What is drawn, for a reader other than the eye.
    int binWidth() const { return binWidth_; }
    QList<int> bins() const { return bins_; }
    QPair<int, int> shadedRange() const { return {min_, max_}; }

signals:
    // A person closed it.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override; // Esc closes it

private:
    void redraw();

    THistogram* view_;
    QLabel* summary_;
    TNextUpdate* next_;

    QString birdId_;
    QList<int> durations_;
    QList<int> bins_;
    int binWidth_ = 1;
    int min_ = 0;
    int max_ = 0;
    QString problem_;
    QString yokedTo_;
    struct Selected {
        QString birdId;
        int min, max, count;
        int leftOut; // re-recorded playbacks the next update passes over
    };
    std::optional<Selected> selected_;
};

} // namespace trillmate
