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
    QToolButton* button(Button b) const { return buttons_[b]; }
    // Presses a button as the user would.
    void btnClick(Button b);

signals:
    void click(trillmate::TDBNavigator::Button button);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshEnabled();

    MyDataSource* source_ = nullptr;
    QToolButton* buttons_[4] = {};
};

} // namespace trillmate
