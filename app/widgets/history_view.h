#pragma once

#include "record/training_record.h"
#include "widgets/history_picture.h"

#include <QDialog>
#include <QWidget>
#include <memory>

class QLabel;
class QTableWidget;
class QScrollArea;

namespace trillmate {

// The training record's picture; hovering a stretch gives its times and cause.
class HistoryCanvas : public QWidget {
    Q_OBJECT
public:
    explicit HistoryCanvas(QWidget* parent = nullptr);
    ~HistoryCanvas() override;
    void setRecord(const TrainingRecord& record, const QTimeZone& zone);
    const HistoryPicture& picture() const { return *picture_; }
    QSize sizeHint() const override;
    // What a tooltip at that point says; empty where no stretch is.
    QString textAt(QPoint at) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    TrainingRecord record_;
    QTimeZone zone_;
    std::unique_ptr<HistoryPicture> picture_; // of record_, laid out once per record
};

// "History": the profile's record read from its logs off the window's thread, the picture
// above and the day rows below.
class THistoryView : public QDialog {
    Q_OBJECT
public:
    explicit THistoryView(QWidget* parent = nullptr);
    ~THistoryView() override;

    // Reads the logs again and shows them.
    void load(const QString& profile, const QString& playbackLog, const QString& sessionLog);
    bool loading() const { return loading_; }
    const TrainingRecord& record() const { return record_; }

signals:
    void loaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showRecord(const TrainingRecord& record, const QString& error);
    void fitColumns();

    HistoryCanvas* canvas_;
    QScrollArea* scroll_;
    QTableWidget* days_;
    QLabel* summary_;
    TrainingRecord record_;
    bool loading_ = false;
    bool fitting_ = false;
    std::shared_ptr<bool> alive_;
};

} // namespace trillmate
