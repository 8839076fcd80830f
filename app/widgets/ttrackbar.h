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
};

} // namespace trillmate
