#pragma once

#include <QWidget>

namespace trillmate {

// A numeric display: the value as a fixed-point number, centred in a sunken box at the left.
class TNumLab : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(int precision READ precision WRITE setPrecision)
    Q_PROPERTY(int labelWidth READ labelWidth WRITE setLabelWidth)
public:
    explicit TNumLab(QWidget* parent = nullptr);

    double value() const { return value_; }
    void setLabValue(double value);
    void setValue(double value) { setLabValue(value); }
    int precision() const { return precision_; }
    void setPrecision(int p);
    int labelWidth() const { return labelWidth_; }
    void setLabelWidth(int w);

    // What the box shows: the value, or "*********" when it does not fit.
    QString displayText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0;
    int precision_ = 0;
    int labelWidth_ = 80;
};

} // namespace trillmate
