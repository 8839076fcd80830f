/*
 * Turns a short script into a TrainingInput, and a list of TimePiece back into one line of text.
 * inputOf reads its items once, in order, and adds session marks or offered updates without
 * sorting them by time; the refreshing state and the interval carry over from item to item.
 * piecesText needs the same base as inputOf for its minutes to match the script's.
 */
#pragma once

// Training logs written as short scripts, for the record's tables.
#include "record/training_record.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

namespace trillmate::test {

// A log written as a list of "MINUTES WHAT [ARG]": launch, launch-killed, start, stop, exit,
// exit-on (refreshing stays on), interval N, ok, ok*COUNT/STEP, fail TEXT, lights RULE. Minutes
// count from `base`, in seconds since the epoch.
inline TrainingInput inputOf(qint64 base, const QStringList& items) {
    TrainingInput in;
    bool refreshing = false;
    int interval = 30;
    for (const QString& item : items) {
        const QStringList w = item.split(QLatin1Char(' '));
        const qint64 at = base + w[0].toLongLong() * 60;
        const QString what = w.value(1);
        // Captures by reference, so a mark carries refreshing and interval as they stand at the
        // call: a branch that changes one does so first.
        const auto mark = [&](const QString& event, const QString& note = QString()) {
            SessionMark m;
            m.at = at, m.event = event, m.note = note, m.refreshing = refreshing;
            m.interval = interval, m.bird = QStringLiteral("b1");
            in.marks.append(m);
        };
        if (what.startsWith(QLatin1String("ok"))) {
            // mid(3) drops "ok*", so "10 ok*3/5" gives updates at minutes 10, 15 and 20 with
            // recnums 1, 2 and 3. A plain "ok" gives one update.
            const QStringList repeat = what.mid(3).split(QLatin1Char('/'));
            const int count = what.contains(QLatin1Char('*')) ? repeat[0].toInt() : 1;
            const int step = what.contains(QLatin1Char('*')) ? repeat[1].toInt() : 0;
            for (int i = 0; i < count; ++i) {
                OfferedUpdate u;
                u.at = at + qint64(i) * step * 60, u.trigger = QStringLiteral("timer");
                u.outcome = QStringLiteral("replaced"), u.bird = QStringLiteral("b1");
                u.recnums = {i + 1}, u.durations = {1000};
                in.updates.append(u);
            }
        } else if (what == QLatin1String("fail")) {
            OfferedUpdate u;
            u.at = at, u.trigger = QStringLiteral("timer"), u.outcome = QStringLiteral("error");
            // The split took the text apart at its spaces; a lights rule is not joined again, so
            // it must be one word.
            u.error = w.mid(2).join(QLatin1Char(' '));
            in.updates.append(u);
        } else if (what == QLatin1String("lights")) {
            mark(QStringLiteral("lights_on"), w.value(2));
        } else if (what == QLatin1String("interval")) {
            interval = w[2].toInt();
            mark(QStringLiteral("interval"));
        } else {
            // Only stop and exit turn refreshing off; any other word that gets here turns it on
            // and, unless renamed below, becomes the event's name.
            refreshing = what == QLatin1String("exit-on") ||
                         (what != QLatin1String("stop") && what != QLatin1String("exit"));
            if (what == QLatin1String("launch-killed"))
                mark(QStringLiteral("launch"), QStringLiteral("after_kill"));
            else
                mark(what == QLatin1String("exit-on") ? QStringLiteral("exit") : what);
        }
    }
    return in;
}

// "0-85 covered|85-200 outage: no update finished", in minutes from `base`.
inline QString piecesText(const QList<TimePiece>& pieces, qint64 base) {
    QStringList out;
    for (const TimePiece& p : pieces) {
        // Division drops the odd seconds: a piece that ends 5150 seconds after base shows 85.
        QString s = QStringLiteral("%1-%2 %3")
                        .arg((p.from - base) / 60)
                        .arg((p.to - base) / 60)
                        .arg(p.kind == TimePiece::Covered  ? "covered"
                             : p.kind == TimePiece::Outage ? "outage"
                             : p.kind == TimePiece::Off    ? "off"
                             : p.kind == TimePiece::Dark   ? "dark"
                                                           : "source quiet");
        if (!p.cause.isEmpty())
            s += QStringLiteral(": ") + p.cause;
        out.append(s);
    }
    return out.join(QLatin1Char('|'));
}

inline const QTimeZone berlin("Europe/Berlin");

} // namespace trillmate::test
