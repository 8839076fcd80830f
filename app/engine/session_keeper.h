#pragma once

#include "runtime/session.h"
#include "runtime/status_line.h"

#include <QObject>
#include <functional>

class QTimer;

namespace trillmate {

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

signals:
    // Each save, written or not: what the session is now.
    void saved(const trillmate::Session& session);

private:
    QString path_;
    StatusLine& status_;
    std::function<Session()> compose_;
    QTimer* timer_;
    bool pending_ = false;
};

} // namespace trillmate
