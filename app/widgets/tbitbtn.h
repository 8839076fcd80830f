#pragma once

#include <QPushButton>

namespace trillmate {

// A push button with a two-state glyph (normal and disabled), drawn in code.
class TBitBtn : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(Glyph glyph READ glyph WRITE setGlyph)
public:
    enum class Glyph { None, StartLight, StopSquare };
    Q_ENUM(Glyph)

    explicit TBitBtn(QWidget* parent = nullptr);

    Glyph glyph() const { return glyph_; }
    void setGlyph(Glyph g);

    // The 16 × 16 image for a glyph, normal or embossed for the disabled state.
    static QImage glyphImage(Glyph g, bool disabled);

private:
    Glyph glyph_ = Glyph::None;
};

// From now on, Enter and the keypad's Enter press the focused button, in every window, as on
// the platform the window's controls come from; Qt's own buttons take only Space.
void pressOnEnter();

} // namespace trillmate
