/*
 * Moves the current row of a table by four buttons or by keys, and enables the buttons only where
 * a step is possible. Clicks and keys both end in btnClick, which moves the row and then emits
 * click. refreshEnabled runs when the source reports a change, so the buttons also follow changes
 * made elsewhere. The widget itself takes the focus, not its buttons, and paints a frame while it
 * has it.
 */
#include "tdbnavigator.h"

#include "bird_records/database.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QToolButton>

namespace trillmate {

namespace {

// Arrows as in a media player: bar and triangle for the ends, a triangle for one step.
QIcon arrowIcon(TDBNavigator::Button b) {
    QIcon icon;
    // One pass for each state draws the same shape in black or grey, so the icon greys itself when
    // its button is disabled.
    for (const auto& [mode, colour] : {std::pair{QIcon::Normal, QColor(Qt::black)},
                                       std::pair{QIcon::Disabled, QColor(Qt::gray)}}) {
        QPixmap pm(12, 12);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        const bool left = b == TDBNavigator::nbFirst || b == TDBNavigator::nbPrior;
        QPainterPath tri;
        if (left) {
            tri.moveTo(9, 1), tri.lineTo(9, 11), tri.lineTo(3, 6);
        } else {
            tri.moveTo(3, 1), tri.lineTo(3, 11), tri.lineTo(9, 6);
        }
        tri.closeSubpath();
        p.drawPath(tri);
        if (b == TDBNavigator::nbFirst)
            p.drawRect(1, 1, 2, 10);
        if (b == TDBNavigator::nbLast)
            p.drawRect(9, 1, 2, 10);
        p.end();
        icon.addPixmap(pm, mode);
    }
    return icon;
}

} // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent) {
    // Both lists follow the order of the Button enum, because the loop index is cast to it.
    const char* names[] = {"nbFirst", "nbPrior", "nbNext", "nbLast"};
    const char* tips[] = {"First record", "Prior record", "Next record", "Last record"};
    for (int i = 0; i < 4; ++i) {
        auto* btn = new QToolButton(this);
        btn->setObjectName(QLatin1String(names[i]));
        btn->setToolTip(QLatin1String(tips[i]));
        btn->setIcon(arrowIcon(Button(i)));
        btn->setFocusPolicy(Qt::NoFocus);
        // Holding a single-step button repeats its click after 400 ms and then every 100 ms. The
        // end buttons need no repeat, as one press already arrives.
        if (i == nbPrior || i == nbNext) {
            btn->setAutoRepeat(true);
            btn->setAutoRepeatDelay(400);
            btn->setAutoRepeatInterval(100);
        }
        connect(btn, &QToolButton::clicked, this, [this, i] { btnClick(Button(i)); });
        buttons_[i] = btn;
    }
    setFocusPolicy(Qt::StrongFocus);
    refreshEnabled();
}

void TDBNavigator::setDataSource(MyDataSource* source) {
    // Without this a replaced source would go on triggering refreshes here.
    if (source_)
        disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (source_)
        connect(source_, &MyDataSource::dataChanged, this, &TDBNavigator::refreshEnabled);
    // Done at once, without waiting for the new source's first signal; with no source all four
    // buttons are disabled.
    refreshEnabled();
}

void TDBNavigator::btnClick(Button b) {
    MyTable* table = source_ ? source_->dataSet() : nullptr;
    // With no table or a closed one nothing moves, and click is not emitted either.
    if (!table || !table->active())
        return;
    switch (b) {
    case nbFirst:
        table->first();
        break;
    case nbPrior:
        table->prior();
        break;
    case nbNext:
        table->next();
        break;
    case nbLast:
        table->last();
        break;
    }
    emit click(b);
}

void TDBNavigator::refreshEnabled() {
    MyTable* table = source_ ? source_->dataSet() : nullptr;
    // An empty table disables all four buttons, whatever it reports about its ends.
    const bool open = table && table->active() && !table->isEmpty();
    buttons_[nbFirst]->setEnabled(open && !table->bof());
    buttons_[nbPrior]->setEnabled(open && !table->bof());
    buttons_[nbNext]->setEnabled(open && !table->eof());
    buttons_[nbLast]->setEnabled(open && !table->eof());
}

void TDBNavigator::keyPressEvent(QKeyEvent* event) {
    Button b;
    switch (event->key()) {
    case Qt::Key_Left:
        b = nbPrior;
        break;
    case Qt::Key_Right:
        b = nbNext;
        break;
    case Qt::Key_Home:
        b = nbFirst;
        break;
    case Qt::Key_End:
        b = nbLast;
        break;
    default:
        // Other keys go to the base class, which leaves them unaccepted so that the parent can
        // have them.
        QWidget::keyPressEvent(event);
        return;
    }
    if (buttons_[b]->isEnabled()) // as a click would be: not past either end
        btnClick(b);
}

void TDBNavigator::paintEvent(QPaintEvent*) {
    if (!hasFocus())
        return;
    // The buttons take no focus themselves: the frame around them shows where keys go.
    QPainter p(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect();
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    p.setPen(QPen(palette().color(QPalette::Highlight), 2));
    p.drawRect(rect().adjusted(1, 1, -1, -1));
}

void TDBNavigator::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The frame depends on the focus, so each change of focus needs a repaint.
    update();
}

void TDBNavigator::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void TDBNavigator::resizeEvent(QResizeEvent*) {
    // A margin of 2 pixels for the focus frame.
    const int m = 2, inner = width() - 2 * m, w = inner / 4;
    // The last button takes what the division leaves over: a width of 103 has 99 inside, giving
    // three buttons of 24 and one of 27.
    for (int i = 0; i < 4; ++i)
        buttons_[i]->setGeometry(m + i * w, m, i == 3 ? inner - 3 * w : w, height() - 2 * m);
}

} // namespace trillmate
