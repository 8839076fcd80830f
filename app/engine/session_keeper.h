#pragma once

#include "runtime/session.h"
#include "runtime/status_line.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

class QTimer;

namespace trillmate {

// Who switched refreshing off, and when, as the session keeps it.
struct SwitchedOff {
    QString by; // "person", "saved", or empty while refreshing
    QDateTime at;
    bool standing = false; // the session stood refreshing

    void switchedOn() { *this = {QString(), QDateTime(), true}; }
    void byPerson() { by = QStringLiteral("person"), at = wholeSecondNow(); }
    // A window that did not resume a refreshing session and saves a change switches it off
    // too: "saved", at its first such save.
    void saved(bool refreshing) {
        if (!refreshing && by.isEmpty() && standing)
            by = QStringLiteral("saved"), at = wholeSecondNow();
    }

private:
    static QDateTime wholeSecondNow() {
        return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    }
};

// Saves the session: at once, or at most once a second while a slider moves, the last change
// saved when it ends.
class SessionKeeper : public QObject {
    Q_OBJECT
public:
    // `compose` gives what the file gets.
    SessionKeeper(QString path, StatusLine& status, std::function<Session()> compose,
                  QObject* parent = nullptr);

    // Something was changed by a person or a resume: saved now, or within a second.
    void request();
    void saveNow();
    // Saves a change that waits for its second; nothing when none does.
    void flush();
    // Who switched refreshing off, as the file says it.
    SwitchedOff& switchedOff() { return switchedOff_; }
    const SwitchedOff& switchedOff() const { return switchedOff_; }

signals:
    // Each save, written or not: what the session is now.
    void saved(const trillmate::Session& session);

private:
    QString path_;
    StatusLine& status_;
    std::function<Session()> compose_;
    QTimer* timer_;
    bool pending_ = false;
    SwitchedOff switchedOff_;
};

} // namespace trillmate
