#pragma once

#include "service/board.h"

#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace trillmate {

// "Lab…": every box of the lab's board, one row each: its state in colour, the age of its
// last set, its warnings and its drift from the plan. The board is read off the window's
// thread, every 30 s and at once on "Refresh"; a double click on a box of this PC opens its
// History.
class TLabView : public QDialog {
    Q_OBJECT
public:
    explicit TLabView(QWidget* parent = nullptr);
    ~TLabView() override;

    // The board folder; empty: none is set, and the view says where to set it.
    void setBoard(const QString& dir);
    void refresh();
    bool reading() const { return reading_; }
    const QList<BoardRow>& rows() const { return rows_; }
    QTableWidget* table() const { return table_; }
    // What a double click on a box of this PC opens.
    std::function<void(const QString& profile)> openHistory;

    static constexpr int everyMs = 30 * 1000;

signals:
    void shown(); // a reading was shown

protected:
    // Closed, it reads nothing; opened again, it reads at once and every 30 s.
    void hideEvent(QHideEvent* event) override;

private:
    void showBoard(const BoardFolder& folder, const QList<BoardRow>& rows);
    void rowActivated(int row);

    QString dir_;
    QTableWidget* table_;
    QLabel* summary_;
    QPushButton* refresh_;
    QTimer* timer_;
    QList<BoardRow> rows_;
    bool reading_ = false;
    std::shared_ptr<bool> alive_;
};

} // namespace trillmate
