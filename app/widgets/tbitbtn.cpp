/*
 * Draws a push button's glyph in code and, separately, makes Enter press buttons throughout the
 * application. setGlyph renders a normal and a disabled image through glyphImage and puts both in
 * one icon, from which Qt picks by the button's state. pressOnEnter installs a single event filter
 * on the application object.
 */
#include "tbitbtn.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace trillmate {

TBitBtn::TBitBtn(QWidget* parent) : QPushButton(parent) {}

void TBitBtn::setGlyph(Glyph g) {
    glyph_ = g;
    if (g == Glyph::None) {
        setIcon(QIcon());
        return;
    }
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(glyphImage(g, false)), QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(glyphImage(g, true)), QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(16, 16));
}

QImage TBitBtn::glyphImage(Glyph g, bool disabled) {
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    const QColor grey(128, 128, 128), white(Qt::white);
    auto pen = [&](QColor normal) { return disabled ? grey : normal; };

    QPainter p(&img);
    // The sunken well: an aqua outer line, a black line inside, then the bevel.
    p.setPen(disabled ? white : QColor(Qt::cyan));
    p.drawRect(1, 1, 13, 13);
    p.setPen(pen(Qt::black));
    p.drawRect(2, 2, 11, 11);
    p.setPen(white);
    p.drawLine(3, 3, 12, 3);
    p.drawLine(3, 3, 3, 12);
    p.setPen(grey);
    p.drawLine(4, 12, 12, 12);
    p.drawLine(12, 4, 12, 12);

    if (g == Glyph::StartLight) {
        p.setPen(Qt::NoPen);
        p.setBrush(pen(Qt::red));
        p.drawEllipse(QRect(5, 5, 6, 6));
        // Painting must be finished before the pixels are set directly in the image.
        p.end();
        const QColor corner = disabled ? white : QColor(Qt::yellow);
        for (const QPoint pt : {QPoint(5, 5), QPoint(10, 5), QPoint(5, 10), QPoint(10, 10)})
            img.setPixelColor(pt, corner);
    } else if (g == Glyph::StopSquare) {
        p.fillRect(QRect(5, 5, 6, 6), pen(Qt::blue));
        if (disabled) {
            // The square covers pixels 5 to 10, so white lines at 11 lie just outside it and give
            // the embossed edge.
            p.setPen(white);
            p.drawLine(6, 11, 11, 11);
            p.drawLine(11, 6, 11, 11);
        }
    }
    return img;
}

namespace {

class EnterPresses : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QAbstractButton*>(watched);
        // The keypad's Enter carries the keypad modifier, which is therefore masked out; with
        // Ctrl, Shift or Alt held the key passes through.
        if (!button || !button->isEnabled() ||
            (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        button->animateClick();
        // Consuming the key keeps a dialog from also pressing its default button.
        return true;
    }
};

} // namespace

void pressOnEnter() {
    // Once, for the whole program: the views' buttons (each row's "Play") come and go.
    static EnterPresses* filter = nullptr;
    // Without an application object nothing is recorded, so a later call can still install the
    // filter.
    if (filter || !qApp)
        return;
    filter = new EnterPresses(qApp);
    qApp->installEventFilter(filter);
}

} // namespace trillmate
