#pragma once

#include <QWidget>

class QToolButton;

namespace trillmate {

class MyDataSource;

// Steps through the rows of a data source: First, Prior, Next, Last. After every press, once
// the row has moved, `click` is emitted with the button pressed.
class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    enum Button { nbFirst, nbPrior, nbNext, nbLast };
    Q_ENUM(Button)

    explicit TDBNavigator(QWidget* parent = nullptr);

    void setDataSource(MyDataSource* source);

signals:
    void click(trillmate::TDBNavigator::Button button);

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Left and Right step to the prior and next record, Home and End to the first and last.
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Moves the row for a pressed button, then reports the press.
    void btnClick(Button b);
    void refreshEnabled();

    MyDataSource* source_ = nullptr;
    QToolButton* buttons_[4] = {};
};

} // namespace trillmate
