#pragma once

#include <QList>
#include <QRect>
#include <QSize>

namespace trillmate {

// What a second window of the program's own has to go round when it opens. All in screen
// coordinates.
struct ViewRoom {
    QRect screen; // the screen's available area
    QRect window; // the main window's frame
    // Never covered where any place avoids them: the controls the view answers to.
    QList<QRect> keepFree;
    // Covered only where nothing else will do: the main window's other buttons.
    QList<QRect> keepVisible;
    // The part of the main window the view may cover as if it were outside it.
    QRect spare;
};

// The view's frame: beside the main window where the screen has room, else over as little of
// it as can be, never over `keepFree` when any place avoids it. `wanted` is shrunk to the
// room there is, never below `minimum` (nor past the screen).
QRect viewPlace(const ViewRoom& room, QSize wanted, QSize minimum);

// `frame` moved the least it takes to lie wholly on `screen`, and shrunk where it is larger.
QRect keptOnScreen(const QRect& frame, const QRect& screen);

// Whether a remembered frame is still wholly on one of the screens, so that it can be used as
// it stands.
bool onSomeScreen(const QRect& frame, const QList<QRect>& screens);

} // namespace trillmate
