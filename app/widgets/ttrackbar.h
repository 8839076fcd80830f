#pragma once

#include <QSlider>

namespace trillmate {

// A horizontal track bar. `changed` comes for every scroll action of the user, also when the
// position stays the same, and never when the program sets the position.
class TTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TTrackBar(QWidget* parent = nullptr);

    int position() const { return sliderPosition(); }
    void setPosition(int p) { setValue(p); }

    // The sliders' rows are this far apart, closer than a slider is tall: its groove, handle
    // and ticks stay within its own row, so that none reads as the next slider's.
    static constexpr int rowHeight = 32;

signals:
    void changed();

protected:
    void initStyleOption(QStyleOptionSlider* option) const override;
    // Up and Page Up lower the position, Down and Page Down raise it, as the platform's track
    // bar does; Left, Right, Home and End as ever.
    void keyPressEvent(QKeyEvent* event) override;
    // Both end ticks are drawn, whatever the tick interval, as the platform's track bar draws
    // them.
    void paintEvent(QPaintEvent* event) override;
};

} // namespace trillmate
