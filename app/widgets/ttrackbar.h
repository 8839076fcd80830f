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

signals:
    void changed();
};

} // namespace trillmate
