#include "view_place.h"

#include <algorithm>
#include <tuple>

namespace trillmate {

namespace {

constexpr int gap = 8;

qint64 area(const QRect& r) {
    return r.isEmpty() ? 0 : qint64(r.width()) * r.height();
}

qint64 covered(const QRect& view, const QList<QRect>& rects) {
    qint64 sum = 0;
    for (const QRect& r : rects)
        sum += area(view & r);
    return sum;
}

// The lengths worth trying along one axis: what is wanted, the least, and each room that
// ends at an edge the view may rest against; all within [least, wanted].
QList<int> lengths(int wanted, int least, const QList<int>& rooms) {
    QList<int> out{wanted, least};
    for (int r : rooms)
        out.append(std::clamp(r, least, wanted));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace

QRect viewPlace(const ViewRoom& room, QSize wanted, QSize minimum) {
    const QRect& s = room.screen;
    const QRect& w = room.window;
    const int mostW = std::min(wanted.width(), s.width());
    const int mostH = std::min(wanted.height(), s.height());
    const int leastW = std::min(minimum.width(), mostW);
    const int leastH = std::min(minimum.height(), mostH);

    // The edges a view may rest against: the window's, the screen's, and each control's.
    QList<QRect> edges{w};
    edges += room.keepFree;
    edges += room.keepVisible;
    QList<int> roomsW, roomsH;
    for (const QRect& e : edges) {
        roomsW << s.right() - e.right() - gap << e.left() - gap - s.left();
        roomsH << s.bottom() - e.bottom() - gap << e.top() - gap - s.top();
    }

    // Lower is better: over no control it must leave free, then over none it should; then
    // beside the window rather than over it; then as large as it may be, over as little of
    // the window as it can; then near it, level with its top.
    using Score = std::tuple<qint64, qint64, bool, qint64, qint64, qint64>;
    QRect best;
    Score bestScore;
    const auto consider = [&](const QRect& v) {
        if (!s.contains(v))
            return;
        const QRect inWindow = v & w;
        const qint64 over = area(inWindow) - area(inWindow & room.spare);
        const Score score{covered(v, room.keepFree),
                          covered(v, room.keepVisible),
                          over > 0,
                          -area(v),
                          over,
                          qint64(std::abs(v.center().x() - w.center().x())) +
                              std::abs(v.top() - w.top())};
        if (best.isNull() || score < bestScore) {
            best = v;
            bestScore = score;
        }
    };
    for (int width : lengths(mostW, leastW, roomsW))
        for (int height : lengths(mostH, leastH, roomsH)) {
            QList<int> xs{s.left(), s.right() - width + 1, w.left(), room.spare.left()};
            QList<int> ys{s.top(), s.bottom() - height + 1, w.top(), room.spare.top()};
            for (const QRect& e : edges) {
                xs << e.right() + 1 + gap << e.left() - gap - width;
                ys << e.bottom() + 1 + gap << e.top() - gap - height;
            }
            for (int x : xs)
                for (int y : ys)
                    consider(QRect(x, y, width, height));
        }
    if (best.isNull()) // a screen smaller than the view: its top-left corner
        best = QRect(s.topLeft(), QSize(mostW, mostH));
    return best;
}

QRect keptOnScreen(const QRect& frame, const QRect& screen) {
    QRect r(frame.topLeft(), frame.size().boundedTo(screen.size()));
    r.moveLeft(std::clamp(r.left(), screen.left(), screen.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), screen.top(), screen.bottom() - r.height() + 1));
    return r;
}

bool onSomeScreen(const QRect& frame, const QList<QRect>& screens) {
    return std::any_of(screens.begin(), screens.end(),
                       [&](const QRect& s) { return s.contains(frame); });
}

} // namespace trillmate
